// A temporary installation of the program for the walk: the executable and
// its companions (the built backend, the fake uv, the runtime archive made
// here, an empty application-service wheel) in bin/, and a home, data,
// config, cache and runtime directory of its own, so that nothing of the
// user's is read or written.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

// The value of a constant `name = "..."` in a header; of the values a header
// gives it per platform, the one that contains `platform`.
function headerConstant(file, name, platform = '') {
  const text = fs.readFileSync(file, 'utf8');
  const values = [...text.matchAll(new RegExp(`${name}\\s*=\\s*"([^"]*)"`, 'g'))].map((m) => m[1]);
  const found = values.find((value) => value.includes(platform));
  if (found === undefined) throw new Error(`${name} not found in ${file}`);
  return found;
}

export class RunTree {
  // `paths`: {binary, corvane, fakeUv, sourceDir}.
  constructor(paths) {
    this.paths = paths;
    this.root = fs.mkdtempSync(path.join(os.tmpdir(), 'velmora-walk-'));
    for (const dir of ['home', 'bin', 'data', 'config', 'cache', 'run', 'path']) {
      fs.mkdirSync(path.join(this.root, dir), { recursive: true, mode: 0o700 });
    }
    this.version = headerConstant(path.join(paths.sourceDir, 'desktop/src/core/version.hpp'), 'APP_VERSION');
    this.pythonTarball = headerConstant(
      path.join(paths.sourceDir, 'src-corvane/src/handlers/ensure_python.hpp'),
      'PYTHON_TARBALL',
      '-linux-',
    );
  }

  get home() {
    return path.join(this.root, 'home');
  }
  get bin() {
    return path.join(this.root, 'bin');
  }
  get appData() {
    return path.join(this.root, 'data', 'com.velmora.studio');
  }
  // The program as installed: it finds its companions beside itself.
  get program() {
    return path.join(this.bin, 'velmora-studio');
  }

  // The executable, the companions and the runtime archive; `uvRules` are
  // the fake uv's rules (its service start among them).
  install(uvRules) {
    fs.copyFileSync(this.paths.binary, this.program);
    fs.chmodSync(this.program, 0o755);
    fs.symlinkSync(this.paths.corvane, path.join(this.bin, 'corvane'));
    fs.copyFileSync(this.paths.fakeUv, path.join(this.bin, 'uv'));
    fs.chmodSync(path.join(this.bin, 'uv'), 0o755);
    this.setUvRules(uvRules);
    fs.mkdirSync(path.join(this.bin, 'resources'), { recursive: true });
    fs.writeFileSync(path.join(this.bin, 'resources', 'src_backend-0.1.0-py3-none-any.whl'), '');
    const staging = path.join(this.root, 'python-staging');
    fs.mkdirSync(path.join(staging, 'python', 'bin'), { recursive: true });
    fs.writeFileSync(path.join(staging, 'python', 'bin', 'python3'), '#!/bin/sh\nexec /usr/bin/python3 "$@"\n', {
      mode: 0o755,
    });
    execFileSync('tar', ['-czf', path.join(this.bin, this.pythonTarball), '-C', staging, 'python']);
  }

  setUvRules(rules) {
    fs.writeFileSync(path.join(this.bin, 'fake_uv.json'), JSON.stringify({ rules }));
  }

  // The environment of the driver, which the program inherits: this tree's
  // directories, and proxies that are not there for anything not on
  // loopback, so nothing leaves the machine.
  environment(deadProxy, extraPath) {
    const env = { ...process.env };
    Object.assign(env, {
      HOME: this.home,
      XDG_DATA_HOME: path.join(this.root, 'data'),
      XDG_CONFIG_HOME: path.join(this.root, 'config'),
      XDG_CACHE_HOME: path.join(this.root, 'cache'),
      XDG_RUNTIME_DIR: path.join(this.root, 'run'),
      PATH: `${extraPath}:${process.env.PATH}`,
      NO_AT_BRIDGE: '1',
      GDK_BACKEND: 'x11',
      no_proxy: '127.0.0.1,localhost',
      NO_PROXY: '127.0.0.1,localhost',
    });
    for (const name of ['http_proxy', 'https_proxy', 'HTTP_PROXY', 'HTTPS_PROXY']) env[name] = deadProxy;
    return env;
  }

  log() {
    const dir = path.join(this.appData, 'logs');
    if (!fs.existsSync(dir)) return '';
    return fs
      .readdirSync(dir)
      .sort()
      .map((name) => fs.readFileSync(path.join(dir, name), 'utf8'))
      .join('');
  }

  remove() {
    fs.rmSync(this.root, { recursive: true, force: true });
  }
}
