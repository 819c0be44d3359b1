import { run } from './harness.mjs';
// The files with the longest tests come first: the tests start in this order, so the long ones do
// not start last and leave the other workers idle at the end.
import './ops.test.mjs';
import './team.test.mjs';
import './shell.test.mjs';
import './fleet.test.mjs';
import './pages2.test.mjs';
import './cloudflare.test.mjs';

const ok = await run(process.argv[2]);
process.exit(ok ? 0 : 1);
