// The real standalone backend (build/src-corvane/corvane) on free loopback
// ports, with its own app data directory. Absent when it has not been built.

import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

export interface RealBackend {
  port: number;
  url: string;
  close(): Promise<void>;
}

export function realBackendBinary(): string | null {
  const buildDir = process.env.VELMORA_BINARY_DIR ?? resolve(__dirname, '../../../build');
  const binary = join(buildDir, 'src-corvane', 'corvane');
  return existsSync(binary) ? binary : null;
}

function freePort(): Promise<number> {
  return new Promise((done, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      server.close(() => done(typeof address === 'object' && address ? address.port : 0));
    });
  });
}

async function healthy(url: string): Promise<boolean> {
  try {
    return (await fetch(`${url}/health`)).ok;
  } catch {
    return false;
  }
}

export async function startRealBackend(binary: string, timeoutMs = 20000): Promise<RealBackend> {
  const root = mkdtempSync(join(tmpdir(), 'velmora-frontend-contract-'));
  const [grpcPort, httpPort] = [await freePort(), await freePort()];
  const child: ChildProcess = spawn(
    binary,
    [
      'start',
      '-d',
      join(root, 'app data'),
      '-s',
      root,
      '-r',
      root,
      '--grpc-port',
      String(grpcPort),
      '--http-port',
      String(httpPort),
    ],
    { stdio: ['ignore', 'ignore', 'pipe'] },
  );
  let stderr = '';
  child.stderr?.on('data', (chunk: Buffer) => (stderr += chunk.toString()));
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const close = async () => {
    if (child.exitCode === null) child.kill('SIGKILL');
    await exited;
    rmSync(root, { recursive: true, force: true });
  };

  const url = `http://127.0.0.1:${httpPort}`;
  const deadline = Date.now() + timeoutMs;
  while (!(await healthy(url))) {
    if (child.exitCode !== null || Date.now() > deadline) {
      await close();
      throw new Error(`corvane did not come up on ${url}: ${stderr}`);
    }
    await new Promise((done) => setTimeout(done, 50));
  }
  return { port: httpPort, url, close };
}
