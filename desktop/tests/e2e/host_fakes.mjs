// The outside hosts the test build is pointed at, as small loopback HTTP
// servers that record what reached them: the update host, the package index
// and its file host of the system checks, and the OTLP log collector.
import http from 'node:http';

// A server on 127.0.0.1:`port` answering every request by `answer(request,
// body)` -> {status, type, body}; `requests` keeps each one with its body.
async function recordingServer(port, answer) {
  const requests = [];
  const server = http.createServer((request, response) => {
    const chunks = [];
    request.on('data', (chunk) => chunks.push(chunk));
    request.on('end', () => {
      const body = Buffer.concat(chunks);
      requests.push({ method: request.method, url: request.url, headers: request.headers, body });
      const reply = answer(request, body);
      response.writeHead(reply.status, { 'content-type': reply.type ?? 'text/plain', connection: 'close' });
      response.end(request.method === 'HEAD' ? undefined : reply.body ?? '');
    });
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });
  return {
    port,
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
