// A Cloudflare API stand-in on 127.0.0.1 for the browser tests and benchmarks: HTTPS with a
// throwaway CA made by openssl, the v4 envelope, zones and DNS records kept in memory, and a log of
// every request it received.
import { spawnSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';

export const API = '/client/v4';

// A CA and a server certificate for 127.0.0.1, made with openssl in dir.
export function makeCa(dir) {
  const run = (args) => {
    const r = spawnSync('openssl', args, { cwd: dir, encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`openssl ${args.join(' ')}: ${r.stderr}`);
  };
  fs.writeFileSync(path.join(dir, 'ext.cnf'), 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  run(['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2', '-subj', '/CN=brevane-e2e-ca', '-keyout', 'ca.key', '-out', 'ca.pem']);
  run(['req', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-subj', '/CN=localhost', '-keyout', 'server.key', '-out', 'server.csr']);
  run(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial', '-days', '2', '-extfile', 'ext.cnf', '-out', 'server.pem']);
  return { ca: path.join(dir, 'ca.pem'), cert: fs.readFileSync(path.join(dir, 'server.pem')), key: fs.readFileSync(path.join(dir, 'server.key')) };
}

const envelope = (result, info) => JSON.stringify({ success: true, errors: [], messages: [], result, ...(info ? { result_info: info } : {}) });
const failure = (code, message) => JSON.stringify({ success: false, errors: [{ code, message }], messages: [], result: null });

// Two zones with their settings and records, answering the calls the core makes; the token is the
// one every request must carry.
export class CloudflareStandIn {
  constructor(tls, token) {
    this.tls = tls;
    this.token = token;
    this.log = [];
    this.zones = [
      { id: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', name: 'loopback-shop.example', status: 'active', plan: { name: 'Pro Website' }, ssl: 'strict', waf: 'on', https: 'on' },
      { id: '0f1e2d3c4b5a69788796a5b4c3d2e1f0', name: 'loopback-blog.example', status: 'pending', plan: { name: 'Free Website' }, ssl: 'flexible', waf: 'off', https: 'off' },
    ];
    this.records = new Map([
      [
        this.zones[0].id,
        [
          { id: 'rec00000000000000000000000000001', type: 'A', name: 'loopback-shop.example', content: '192.0.2.10', proxied: true, ttl: 1 },
          { id: 'rec00000000000000000000000000002', type: 'MX', name: 'loopback-shop.example', content: 'mx.loopback-shop.example', proxied: false, ttl: 3600, priority: 10 },
        ],
      ],
      [this.zones[1].id, []],
    ]);
  }

  start() {
    this.server = https.createServer({ cert: this.tls.cert, key: this.tls.key }, (req, res) => {
      let body = '';
      req.on('data', (c) => (body += c));
      req.on('end', () => {
        const url = new URL(req.url, 'https://127.0.0.1');
        this.log.push({ method: req.method, path: url.pathname.slice(API.length), query: url.search.slice(1), auth: req.headers.authorization, body: body ? JSON.parse(body) : null });
        const [status, text, type = 'application/json'] = this.answer(req.method, url, body ? JSON.parse(body) : null, req.headers.authorization);
        res.writeHead(status, { 'content-type': type });
        res.end(text);
      });
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(`https://127.0.0.1:${this.server.address().port}${API}`)));
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  answer(method, url, body, auth) {
    if (auth !== `Bearer ${this.token}`) return [403, failure(10000, 'Authentication error')];
    const p = url.pathname.slice(API.length).split('/').filter(Boolean);
    const zone = p[0] === 'zones' && p[1] ? this.zones.find((z) => z.id === p[1]) : undefined;
    if (method === 'GET' && p.length === 1 && p[0] === 'zones') {
      const result = this.zones.map((z) => ({ id: z.id, name: z.name, status: z.status, plan: z.plan }));
      return [200, envelope(result, { page: 1, per_page: 50, count: result.length, total_count: result.length, total_pages: 1 })];
    }
    if (!zone) return [404, failure(7003, 'Could not route to /zones, perhaps your object identifier is invalid?')];
    if (method === 'GET' && p.length === 2) return [200, envelope({ id: zone.id, name: zone.name, status: zone.status, plan: zone.plan })];
    const list = this.records.get(zone.id);
    if (method === 'GET' && p[2] === 'settings' && p.length === 3)
      return [200, envelope([{ id: 'ssl', value: zone.ssl }, { id: 'waf', value: zone.waf }, { id: 'always_use_https', value: zone.https }])];
    if (method === 'POST' && p[2] === 'purge_cache' && p.length === 3) return [200, envelope({ id: zone.id })];
    if (p[2] !== 'dns_records') return [404, failure(7003, 'No route for that URI')];
    const full = (r) => ({ ...r, zone_id: zone.id, zone_name: zone.name });
    if (method === 'GET' && p.length === 3) {
      const perPage = Number(url.searchParams.get('per_page') || 100);
      const page = Number(url.searchParams.get('page') || 1);
      const slice = list.slice((page - 1) * perPage, page * perPage);
      return [200, envelope(slice.map(full), { page, per_page: perPage, count: slice.length, total_count: list.length, total_pages: Math.max(1, Math.ceil(list.length / perPage)) })];
    }
    if (method === 'POST' && p.length === 3) {
      if (body.type === 'A' && !/^\d+\.\d+\.\d+\.\d+$/.test(body.content)) return [400, failure(9005, 'Content for A record must be a valid IPv4 address.')];
      const r = { id: crypto.randomBytes(16).toString('hex'), proxied: false, ...body };
      list.push(r);
      return [200, envelope(full(r))];
    }
    if (method === 'GET' && p[3] === 'export' && p.length === 4) {
      const line = (r) => [`${r.name}.`, r.ttl, 'IN', r.type, ...(r.priority !== undefined ? [r.priority] : []), r.content].join('\t');
      return [200, [';; Domain:     ' + zone.name + '.', ';; SOA Record', `${zone.name}.\t3600\tIN\tSOA\tns1.dns.example. hostmaster.dns.example. 1 10000 2400 604800 3600`, ...list.map(line), ''].join('\n'), 'text/plain'];
    }
    const r = list.find((x) => x.id === p[3]);
    if (!r) return [404, failure(81044, 'Record does not exist.')];
    if (method === 'GET') return [200, envelope(full(r))];
    if (method === 'PATCH') {
      Object.assign(r, body);
      return [200, envelope(full(r))];
    }
    if (method === 'DELETE') {
      list.splice(list.indexOf(r), 1);
      return [200, envelope({ id: r.id })];
    }
    return [405, failure(10405, 'Method not allowed')];
  }
}
