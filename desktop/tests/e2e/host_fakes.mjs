// The outside hosts the test build is pointed at, as small loopback HTTP
// servers that record what reached them: the update host, the package index
// and its file host of the system checks, the OTLP log collector, and the
// cloud's sign-in redirect page (HTTPS, as the sign-in names it).
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import https from 'node:https';
import fs from 'node:fs';
import path from 'node:path';

// A server on 127.0.0.1:`port` answering every request by `answer(request,
// body)` -> {status, type, body, location}; `requests` keeps each one with
// its body. With `tls` ({key, cert}) it speaks HTTPS.
async function recordingServer(port, answer, tls = null) {
  const requests = [];
  const handle = (request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      const reply = answer(request, body);
      response.writeHead(reply.status, {
        'content-type': reply.type ?? 'text/plain',
        connection: 'close',
        ...(reply.location ? { location: reply.location } : {}),
      });
      response.end(request.method === 'HEAD' ? undefined : reply.body ?? '');
    });
  };
  const server = tls ? https.createServer(tls, handle) : http.createServer(handle);
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    port: server.address().port,
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// The update manifest of a release no newer than the running `version`:
// the check finds nothing to install and fetches nothing more.
export function startUpdateHost(port, version) {
  const manifest = JSON.stringify({
    version,
    notes: 'The running release',
    pub_date: '2026-01-01T00:00:00Z',
    platforms: {
      'linux-x86_64': {
        url: `http://127.0.0.1:${port}/velmora-studio-${version}.tar.gz`,
        signature: 'bm90IGZldGNoZWQ=',
      },
    },
  });
  return recordingServer(port, (request) =>
    request.method === 'GET' && request.url.split('?')[0].endsWith('/latest.json')
      ? { status: 200, type: 'application/json', body: manifest }
      : { status: 404 },
  );
}

// A package host that answers every request with `status`.
export function startPackageHost(port, status) {
  return recordingServer(port, () => ({ status, body: status === 200 ? 'ok' : 'unavailable' }));
}

// The OTLP/HTTP log collector: every export is taken (an empty protobuf
// answer is a full success).
export function startCollector(port) {
  return recordingServer(port, (request) =>
    request.method === 'POST' && request.url === '/v1/logs'
      ? { status: 200, type: 'application/x-protobuf', body: Buffer.alloc(0) }
      : { status: 404 },
  );
}

// A certificate for `host` and its key, made in `dir` for this run only;
// the browser stand-in trusts it and nothing else does.
export function makeCertificate(dir, host) {
  const key = path.join(dir, `${host}.key`);
  const cert = path.join(dir, `${host}.crt`);
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-keyout', key, '-out', cert,
    '-subj', `/CN=${host}`, '-addext', `subjectAltName=DNS:${host}`,
  ], { stdio: 'ignore' });
  return { key: fs.readFileSync(key), cert: fs.readFileSync(cert), certFile: cert };
}

// The cloud's redirect page: it sends the browser on, code and state as
// they came, to the program's loopback sign-in server at `target`.
export function startRedirectPage(tls, target) {
  return recordingServer(0, (request) => {
    const url = new URL(request.url, 'https://redirect.invalid');
    if (request.method !== 'GET' || url.pathname !== '/studio/redirect') return { status: 404 };
    return { status: 302, location: `${target}${url.search}`, body: 'Returning to the app' };
  }, tls);
}
