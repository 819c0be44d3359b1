// Serves the tests' Cloudflare stand-in for a benchmark program: its first zone holds the given
// number of DNS records. Prints one JSON line {api, ca, token, zoneId} once it listens, and stops
// when its standard input closes (or on SIGTERM), removing its CA folder.
//   node bench/cloudflare_standin.mjs [--records 100000]
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CloudflareStandIn, makeCa } from '../tests/e2e/cf_standin.mjs';
import { fillRecords } from './cf_records.mjs';

const i = process.argv.indexOf('--records');
const count = i > 0 ? Number(process.argv[i + 1]) : 100000;
const token = `cf-bench-${crypto.randomBytes(6).toString('hex')}`;
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'brevane-cf-standin-'));
const cf = new CloudflareStandIn(makeCa(dir), token);
const zone = fillRecords(cf, count);
// The stand-in keeps a log of every request for the tests; a benchmark's thousand pages need none.
cf.log = { push() {} };
const api = await cf.start();
let stopping = false;
const stop = async () => {
  if (stopping) return;
  stopping = true;
  await cf.stop();
  fs.rmSync(dir, { recursive: true, force: true });
  process.exit(0);
};
process.on('SIGTERM', stop);
process.stdin.on('end', stop);
process.stdin.resume();
console.log(JSON.stringify({ api, ca: path.join(dir, 'ca.pem'), token, zoneId: zone.id }));
