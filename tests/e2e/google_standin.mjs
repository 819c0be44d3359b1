// Google's sign-in page, token service and Drive v3 on one HTTPS server on 127.0.0.1, for the Drive
// flow against the real core: the authorization page redirects straight back with a code, the
// token service checks the client, the code, the PKCE verifier and the redirect address, and Drive
// keeps uploaded files in memory. Every request is logged with its path and form or body.
import crypto from 'node:crypto';
import https from 'node:https';

const json = (res, status, value) => {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
};

// The JSON metadata part and the bytes of a multipart/related upload.
function readMultipart(type, body) {
  const boundary = /boundary=([^;]+)/.exec(type)?.[1];
  if (!boundary) return null;
  const parts = body.toString('latin1').split(`--${boundary}`).slice(1, -1);
  const content = (part) => {
    const at = part.indexOf('\r\n\r\n');
    return part.slice(at + 4, part.length - 2);
  };
  if (parts.length !== 2) return null;
  return { meta: JSON.parse(Buffer.from(content(parts[0]), 'latin1').toString('utf8')), bytes: Buffer.from(content(parts[1]), 'latin1') };
}

export class GoogleStandIn {
  constructor(tls, clientId, clientSecret) {
    this.tls = tls;
    this.clientId = clientId;
    this.clientSecret = clientSecret;
    this.log = [];
    this.codes = new Map(); // code -> {challenge, redirect}
    this.refreshTokens = new Set();
    this.accessTokens = new Set();
    this.revoked = [];
    this.files = new Map(); // id -> {id, name, bytes, createdTime}
  }

  start() {
    this.server = https.createServer({ cert: this.tls.cert, key: this.tls.key }, (req, res) => {
      const chunks = [];
      req.on('data', (c) => chunks.push(c));
      req.on('end', () => {
        const body = Buffer.concat(chunks);
        const url = new URL(req.url, 'https://127.0.0.1');
        const form = req.headers['content-type']?.startsWith('application/x-www-form-urlencoded') ? Object.fromEntries(new URLSearchParams(body.toString())) : null;
        this.log.push({ method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), form });
        this.answer(req, res, url, body, form);
      });
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => resolve(`https://127.0.0.1:${this.server.address().port}`)));
  }

  stop() {
    this.server.closeAllConnections?.();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }

  answer(req, res, url, body, form) {
    const p = url.pathname;
    if (req.method === 'GET' && p === '/o/oauth2/v2/auth') {
      const q = url.searchParams;
      if (q.get('client_id') !== this.clientId || q.get('code_challenge_method') !== 'S256' || !/^http:\/\/127\.0\.0\.1:\d+$/.test(q.get('redirect_uri') ?? '')) {
        res.writeHead(400, { 'content-type': 'text/plain' });
        return res.end('bad authorization request');
      }
      const code = crypto.randomBytes(12).toString('hex');
      this.codes.set(code, { challenge: q.get('code_challenge'), redirect: q.get('redirect_uri') });
      res.writeHead(302, { location: `${q.get('redirect_uri')}/?code=${code}&state=${encodeURIComponent(q.get('state'))}&scope=${encodeURIComponent(q.get('scope'))}` });
      return res.end();
    }
    if (req.method === 'POST' && p === '/token') {
      if (!form || form.client_id !== this.clientId || form.client_secret !== this.clientSecret) return json(res, 401, { error: 'invalid_client' });
      if (form.grant_type === 'authorization_code') {
        const issued = this.codes.get(form.code);
        this.codes.delete(form.code);
        const s256 = crypto.createHash('sha256').update(form.code_verifier ?? '').digest('base64url');
        if (!issued || issued.challenge !== s256 || issued.redirect !== form.redirect_uri) return json(res, 400, { error: 'invalid_grant', error_description: 'Bad code or verifier.' });
        const refresh = `1//rt-${crypto.randomBytes(8).toString('hex')}`;
        this.refreshTokens.add(refresh);
        return json(res, 200, { access_token: this.access(), refresh_token: refresh, expires_in: 3599, token_type: 'Bearer' });
      }
      if (form.grant_type === 'refresh_token' && this.refreshTokens.has(form.refresh_token)) return json(res, 200, { access_token: this.access(), expires_in: 3599, token_type: 'Bearer' });
      return json(res, 400, { error: 'invalid_grant', error_description: 'Token has been expired or revoked.' });
    }
    if (req.method === 'POST' && p === '/revoke') {
      this.revoked.push(form?.token);
      this.refreshTokens.delete(form?.token);
      return json(res, 200, {});
    }
    if (!this.accessTokens.has((req.headers.authorization ?? '').replace(/^Bearer /, ''))) return json(res, 401, { error: { code: 401, message: 'Invalid Credentials' } });
    const shown = (f) => ({ id: f.id, name: f.name, size: String(f.bytes.length), createdTime: f.createdTime });
    if (req.method === 'GET' && p === '/drive/v3/files') return json(res, 200, { files: [...this.files.values()].reverse().map(shown) });
    if (req.method === 'POST' && p === '/upload/drive/v3/files' && url.searchParams.get('uploadType') === 'multipart') {
      const upload = readMultipart(req.headers['content-type'] ?? '', body);
      if (!upload) return json(res, 400, { error: { code: 400, message: 'Malformed multipart body.' } });
      const f = { id: crypto.randomBytes(10).toString('hex'), name: upload.meta.name, bytes: upload.bytes, createdTime: new Date().toISOString() };
      this.files.set(f.id, f);
      return json(res, 200, shown(f));
    }
    const m = /^\/drive\/v3\/files\/([^/]+)$/.exec(p);
    const f = m && this.files.get(decodeURIComponent(m[1]));
    if (!f) return json(res, 404, { error: { code: 404, message: 'File not found.' } });
    if (req.method === 'GET' && url.searchParams.get('alt') === 'media') {
      res.writeHead(200, { 'content-type': 'application/octet-stream' });
      return res.end(f.bytes);
    }
    if (req.method === 'DELETE') {
      this.files.delete(f.id);
      res.writeHead(204);
      return res.end();
    }
    return json(res, 405, { error: { code: 405, message: 'Method not allowed.' } });
  }

  access() {
    const t = `ya29.${crypto.randomBytes(12).toString('hex')}`;
    this.accessTokens.add(t);
    return t;
  }
}
