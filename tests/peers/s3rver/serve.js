// An S3-compatible store for the Navrillo cloud tests and benchmark: s3rver on 127.0.0.1, with
// what that store leaves out and the tests need in front of it:
// - every signed request's AWS Signature Version 4 is recomputed and a mismatch is refused with
//   403 SignatureDoesNotMatch (s3rver accepts any version 4 signature);
// - AbortMultipartUpload (DELETE key?uploadId) and ListMultipartUploads (GET bucket?uploads);
// - FAIL_PART=N answers the upload of part N with 500, as a store that fails half way;
// - COMPLETE_ERROR=1 answers CompleteMultipartUpload with 200 and an error body, as stores do when
//   the completion fails late, and keeps the request body in DIRECTORY/last-complete.xml;
// - DRAIN=1 checks the signatures as ever but keeps nothing: bodies are read and dropped, parts
//   and objects answered at once. The benchmark sends to it to measure the client's own rate,
//   apart from s3rver's storage (which writes every multipart object twice).
//
// node serve.js PORT DIRECTORY BUCKET ACCESS_KEY SECRET_KEY
'use strict';

const crypto = require('crypto');
const fs = require('fs');
const http = require('http');
const path = require('path');
const S3rver = require('s3rver');

const [port, directory, bucket, accessKey, secretKey] = process.argv.slice(2);
const failPart = process.env.FAIL_PART || '';
const completeError = process.env.COMPLETE_ERROR === '1';
const drain = process.env.DRAIN === '1';

const encode = text =>
  encodeURIComponent(text).replace(/[!'()*]/g, c => '%' + c.charCodeAt(0).toString(16).toUpperCase());
const hmac = (key, text) => crypto.createHmac('sha256', key).update(text).digest();
const sha256 = text => crypto.createHash('sha256').update(text).digest('hex');

function signatureProblem(req) {
  const auth = req.headers.authorization || '';
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/s3\/aws4_request, SignedHeaders=([^,]+), Signature=([0-9a-f]{64})$/.exec(auth);
  if (!m) return 'malformed Authorization: ' + auth;
  const [, key, day, region, signedHeaders, signature] = m;
  if (key !== accessKey) return 'unknown access key';
  const [rawPath, rawQuery = ''] = req.url.split('?');
  const canonicalPath = rawPath.split('/').map(p => encode(decodeURIComponent(p))).join('/') || '/';
  const canonicalQuery = rawQuery
    .split('&')
    .filter(Boolean)
    .map(pair => {
      const at = pair.indexOf('=');
      const name = at < 0 ? pair : pair.slice(0, at);
      const value = at < 0 ? '' : pair.slice(at + 1);
      return [encode(decodeURIComponent(name)), encode(decodeURIComponent(value))];
    })
    .sort((a, b) => (a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : a[1] < b[1] ? -1 : a[1] > b[1] ? 1 : 0))
    .map(([n, v]) => `${n}=${v}`)
    .join('&');
  const names = signedHeaders.split(';');
  for (const required of ['host', 'x-amz-date'])
    if (!names.includes(required)) return 'unsigned ' + required;
  const headers = names.map(n => `${n}:${String(req.headers[n] || '').trim().replace(/ +/g, ' ')}\n`).join('');
  // Without the payload header (curl's signer of an upload) the payload hash is that of no bytes,
  // or the unsigned marker.
  const payloads = req.headers['x-amz-content-sha256'] ? [req.headers['x-amz-content-sha256']] : [sha256(''), 'UNSIGNED-PAYLOAD'];
  const date = req.headers['x-amz-date'];
  const scope = `${day}/${region}/s3/aws4_request`;
  let k = hmac('AWS4' + secretKey, day);
  for (const part of [region, 's3', 'aws4_request']) k = hmac(k, part);
  let canonical = '';
  for (const payload of payloads) {
    canonical = [req.method, canonicalPath, canonicalQuery, headers, signedHeaders, payload].join('\n');
    const toSign = ['AWS4-HMAC-SHA256', date, scope, sha256(canonical)].join('\n');
    if (hmac(k, toSign).toString('hex') === signature) return null;
  }
  return 'signature mismatch; canonical request:\n' + canonical;
}

function xmlError(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

const uploadsDir = () => path.join(directory, bucket, '._S3rver_uploads');

let drained = 0;
function drainRequest(req, res, url) {
  let bytes = 0;
  req.on('data', c => (bytes += c.length));
  req.on('end', () => {
    const id = ++drained;
    let body = '';
    if (req.method === 'POST' && url.searchParams.has('uploads'))
      body = `<InitiateMultipartUploadResult><UploadId>${id.toString(16)}</UploadId></InitiateMultipartUploadResult>`;
    else if (req.method === 'POST' && url.searchParams.has('uploadId'))
      body = '<CompleteMultipartUploadResult><ETag>"drained"</ETag></CompleteMultipartUploadResult>';
    if (req.method === 'DELETE') {
      res.writeHead(204);
      return res.end();
    }
    res.writeHead(200, { ETag: `"${id}-${bytes}"`, 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  });
}

async function main() {
  const store = new S3rver({ directory, silent: true, vhostBuckets: false, configureBuckets: [{ name: bucket }] });
  await store.configureBuckets();
  const inner = store.callback();
  const server = http.createServer((req, res) => {
    if (process.env.S3_TRACE) {
      const started = Date.now();
      res.on('finish', () => process.stderr.write(`${req.method} ${req.url} ${res.statusCode} ${Date.now() - started} ms\n`));
    }
    const problem = signatureProblem(req);
    if (problem) {
      process.stderr.write(problem + '\n');
      req.resume();
      return xmlError(res, 403, 'SignatureDoesNotMatch', 'The request signature we calculated does not match');
    }
    const url = new URL(req.url, 'http://store');
    if (drain) return drainRequest(req, res, url);
    const bucketOnly = url.pathname === `/${bucket}` || url.pathname === `/${bucket}/`;
    if (req.method === 'GET' && bucketOnly && url.searchParams.has('uploads')) {
      const ids = fs.existsSync(uploadsDir()) ? fs.readdirSync(uploadsDir()) : [];
      const body = '<ListMultipartUploadsResult>' + ids.map(id => `<Upload><UploadId>${id}</UploadId></Upload>`).join('') +
        '</ListMultipartUploadsResult>';
      res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
      return res.end(body);
    }
    if (req.method === 'DELETE' && url.searchParams.has('uploadId')) {
      const id = url.searchParams.get('uploadId');
      const dir = path.join(uploadsDir(), path.basename(id));
      if (!/^[0-9a-f]+$/.test(id) || !fs.existsSync(dir)) return xmlError(res, 404, 'NoSuchUpload', 'No such upload');
      // A part still being written meanwhile can refill the folder while it is removed: removal is
      // tried again for a while, and a store that still cannot remove it answers 500, as a store
      // asked to abort too early may; the client aborts again.
      try {
        fs.rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 20 });
      } catch (e) {
        return xmlError(res, 500, 'InternalError', 'We encountered an internal error. Please try again.');
      }
      res.writeHead(204);
      return res.end();
    }
    if (req.method === 'PUT' && failPart && url.searchParams.get('partNumber') === failPart) {
      req.resume();
      return xmlError(res, 500, 'InternalError', 'We encountered an internal error. Please try again.');
    }
    if (req.method === 'POST' && completeError && url.searchParams.has('uploadId')) {
      const chunks = [];
      req.on('data', c => chunks.push(c));
      req.on('end', () => {
        fs.writeFileSync(path.join(directory, 'last-complete.xml'), Buffer.concat(chunks));
        const body = '<Error><Message>The completion failed late</Message></Error>';
        res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
        res.end(body);
      });
      return;
    }
    // Checked here; s3rver knows only its own built-in account, so it sees the request unsigned.
    delete req.headers.authorization;
    return inner(req, res);
  });
  server.listen(Number(port), '127.0.0.1');
  process.on('SIGTERM', () => server.close(() => process.exit(0)));
}

main().catch(err => {
  process.stderr.write(String(err && err.stack) + '\n');
  process.exit(1);
});
