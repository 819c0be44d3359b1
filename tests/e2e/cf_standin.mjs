// A Cloudflare API stand-in on 127.0.0.1 for the browser tests and benchmarks: HTTPS with a
// throwaway CA made by openssl, the v4 envelope, zones with their DNS records, settings and access
// rules kept in memory, GraphQL analytics, and a log of every request it received. Beside it an RDAP
// stand-in (bootstrap redirect and registry) on the same CA.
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
      { id: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', name: 'loopback-shop.example', status: 'active', plan: { name: 'Pro Website' } },
      { id: '0f1e2d3c4b5a69788796a5b4c3d2e1f0', name: 'loopback-blog.example', status: 'pending', plan: { name: 'Free Website' } },
    ];
    // Settings as Cloudflare lists them; `refused` settings answer a plan error, and a zone whose
    // token lacks the edit permission (`readOnly`) answers every change with Cloudflare's 9109.
    const settings = (ssl, waf, https) => ({
      ssl, waf, always_use_https: https, development_mode: 'off', automatic_https_rewrites: 'on', min_tls_version: '1.2', tls_1_3: 'on',
      opportunistic_encryption: 'on', brotli: 'on', http3: 'on', '0rtt': 'off', ipv6: 'on', websockets: 'on', security_level: 'medium',
      browser_cache_ttl: 14400, always_online: 'off',
    });
    this.zones[0].settings = settings('strict', 'on', 'on');
    this.zones[1].settings = settings('flexible', 'off', 'off');
    this.zones[0].refused = { always_online: [1015, 'Always Online requires a paid plan'] };
    this.zones[1].refused = {};
    this.zones[1].readOnly = false;
    this.accountId = 'acc0000000000000000000000000000a';
    // Access rules of the account and of each zone, newest first.
    this.rules = new Map([
      ['account', [{ id: 'rule0000000000000000000000000001', mode: 'challenge', configuration: { target: 'country', value: 'XX' }, notes: 'Seed rule', created_on: '2026-01-02T03:04:05Z' }]],
      ...this.zones.map((z) => [z.id, []]),
    ]);
    // Per analytics bucket: these figures, so a page's totals are the bucket count times them.
    this.bucket = { requests: 1000, bytes: 2048000, threats: 2, pageViews: 400, cachedRequests: 250, cachedBytes: 512000 };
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
    if (method === 'POST' && p.length === 1 && p[0] === 'graphql') return [200, this.analytics(body)];
    if (method === 'GET' && p.length === 1 && p[0] === 'accounts') return [200, envelope([{ id: this.accountId, name: 'Loopback account' }])];
    if (p[0] === 'accounts' && p[1] === this.accountId && p[2] === 'firewall') return this.accessRules('account', method, p.slice(5), body, url);
    if (method === 'GET' && p.length === 1 && p[0] === 'zones') {
      const result = this.zones.map((z) => ({ id: z.id, name: z.name, status: z.status, plan: z.plan }));
      return [200, envelope(result, { page: 1, per_page: 50, count: result.length, total_count: result.length, total_pages: 1 })];
    }
    if (!zone) return [404, failure(7003, 'Could not route to /zones, perhaps your object identifier is invalid?')];
    if (method === 'GET' && p.length === 2) return [200, envelope({ id: zone.id, name: zone.name, status: zone.status, plan: zone.plan })];
    const list = this.records.get(zone.id);
    const editable = zone.status === 'active' && !zone.readOnly;
    if (method === 'GET' && p[2] === 'settings' && p.length === 3)
      return [200, envelope(Object.entries(zone.settings).map(([id, value]) => ({ id, value, editable })))];
    if (method === 'PATCH' && p[2] === 'settings' && p.length === 4) {
      if (zone.readOnly) return [403, failure(9109, 'Unauthorized to access requested resource')];
      if (zone.refused[p[3]]) return [400, failure(...zone.refused[p[3]])];
      if (!(p[3] in zone.settings)) return [404, failure(1003, 'Invalid or missing zone setting')];
      zone.settings[p[3]] = body.value;
      return [200, envelope({ id: p[3], value: body.value, editable })];
    }
    if (p[2] === 'firewall') return this.accessRules(zone.id, method, p.slice(5), body, url);
    if (method === 'GET' && p[2] === 'rulesets' && p.length === 3)
      return [200, envelope([{ id: 'rs-managed', name: 'Cloudflare Managed Ruleset', phase: 'http_request_firewall_managed', kind: 'managed', last_updated: '2026-01-01T00:00:00Z' }])];
    if (method === 'GET' && p[2] === 'rulesets' && p.length === 4) return [200, envelope({ id: p[3], rules: [{}, {}, {}] })];
    if (method === 'GET' && p[2] === 'ssl' && p[3] === 'certificate_packs') return [200, envelope([])];
    if (method === 'POST' && p[2] === 'purge_cache' && p.length === 3) return [200, envelope({ id: zone.id })];
    if (p[2] === 'settings') return [405, failure(10405, 'Method not allowed')];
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

  // The access rules of one scope ("account" or a zone id) under ".../firewall/access_rules/rules".
  accessRules(scope, method, rest, body, url) {
    const list = this.rules.get(scope);
    if (method === 'GET' && rest.length === 0) {
      const perPage = Number(url.searchParams.get('per_page') || 20);
      const page = Number(url.searchParams.get('page') || 1);
      const slice = list.slice((page - 1) * perPage, page * perPage);
      return [200, envelope(slice, { page, per_page: perPage, count: slice.length, total_count: list.length, total_pages: Math.max(1, Math.ceil(list.length / perPage)) })];
    }
    if (method === 'POST' && rest.length === 0) {
      const r = { id: crypto.randomBytes(16).toString('hex'), ...body, created_on: new Date().toISOString() };
      list.unshift(r);
      return [200, envelope(r)];
    }
    const i = list.findIndex((r) => r.id === rest[0]);
    if (method === 'DELETE' && rest.length === 1 && i >= 0) {
      list.splice(i, 1);
      return [200, envelope({ id: rest[0] })];
    }
    return [404, failure(10001, 'Rule not found')];
  }

  // GraphQL analytics: one bucket per hour (or day) from the query's "since" up to now, each with
  // the figures of this.bucket.
  analytics(body) {
    const hourly = /httpRequests1hGroups/.test(body.query);
    const step = hourly ? 3600000 : 86400000;
    const since = Date.parse(hourly ? body.variables.since : `${body.variables.since}T00:00:00Z`);
    const groups = [];
    for (let t = since; t <= Date.now(); t += step) {
      const at = new Date(t).toISOString();
      groups.push({ dimensions: hourly ? { datetime: at.replace(/\.\d+Z$/, 'Z') } : { date: at.slice(0, 10) }, sum: { ...this.bucket } });
    }
    this.lastBuckets = groups.length;
    return JSON.stringify({ data: { viewer: { zones: [{ [hourly ? 'httpRequests1hGroups' : 'httpRequests1dGroups']: groups }] } }, errors: null });
  }
}

// An RDAP bootstrap and registry in one server: "/domain/NAME" redirects to "/registry/domain/NAME",
// which answers a domain object with the expiry set in `expiries` (ISO text by name); a name
// without one answers 404 with an empty body, as a TLD without an RDAP server does.
export class RdapStandIn {
  constructor(tls) {
    this.tls = tls;
    this.expiries = new Map();
    this.log = [];
  }

  start() {
    this.server = https.createServer({ cert: this.tls.cert, key: this.tls.key }, (req, res) => {
      const url = new URL(req.url, 'https://127.0.0.1');
      this.log.push(url.pathname);
      const m = url.pathname.match(/^\/(registry\/)?domain\/([^/]+)$/);
      const name = m ? decodeURIComponent(m[2]).toLowerCase() : '';
      if (!m || !this.expiries.has(name)) {
        res.writeHead(404);
        res.end();
      } else if (!m[1]) {
        res.writeHead(302, { location: `https://127.0.0.1:${this.server.address().port}/registry/domain/${name}` });
        res.end();
      } else {
        res.writeHead(200, { 'content-type': 'application/rdap+json' });
        res.end(
          JSON.stringify({
            objectClassName: 'domain',
            ldhName: name,
            status: ['active'],
            entities: [{ objectClassName: 'entity', roles: ['registrar'], vcardArray: ['vcard', [['version', {}, 'text', '4.0'], ['fn', {}, 'text', 'Loopback Registrar']]] }],
            events: [
              { eventAction: 'registration', eventDate: '2015-03-01T10:00:00Z' },
              { eventAction: 'expiration', eventDate: this.expiries.get(name) },
            ],
          }),
        );
      }
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(`https://127.0.0.1:${this.server.address().port}`)));
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}
