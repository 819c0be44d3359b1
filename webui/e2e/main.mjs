import { run } from './harness.mjs';
import './shell.test.mjs';
import './fleet.test.mjs';
import './pages2.test.mjs';
import './cloudflare.test.mjs';
import './team.test.mjs';
import './ops.test.mjs';

const ok = await run(process.argv[2]);
process.exit(ok ? 0 : 1);
