// The desktop program walked end to end in its real window: the test build
// (the only one that takes `--automation`) started by WebKitWebDriver, whose
// session drives the window's own web view.
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { pathToFileURL } from 'node:url';

import { sleep, startDriver, waitFor } from './driver.mjs';
import { descendants, isLive, portAccepts } from './processes.mjs';
import {
  makeCertificate,
  startCollector,
  startPackageHost,
  startRedirectPage,
  startUpdateHost,
} from './host_fakes.mjs';
import { colourCensus, decodePng } from './png.mjs';
import { RunTree } from './run_tree.mjs';
import { sessionSettings } from './session_settings.mjs';
import { ELEMENT_KEY, Session } from './webdriver.mjs';

const settings = {
  ...sessionSettings,
  shippedBinary: process.env.VELMORA_STUDIO_BINARY,
  // The small window the walk drags files from, as from a file manager.
  dragSource: process.env.VELMORA_DRAG_SOURCE,
  // The test build's outside hosts, fixed in its build settings.
  updatePort: Number(process.env.VELMORA_E2E_UPDATE_PORT ?? '27320'),
  packageIndexPort: Number(process.env.VELMORA_E2E_PACKAGE_INDEX_PORT ?? '27321'),
  fileHostPort: Number(process.env.VELMORA_E2E_FILE_HOST_PORT ?? '27322'),
  collectorPort: Number(process.env.VELMORA_E2E_COLLECTOR_PORT ?? '27323'),
  collectorToken: process.env.VELMORA_E2E_COLLECTOR_TOKEN ?? 'walk-collector-token',
  artifacts: process.env.VELMORA_E2E_ARTIFACTS,
};

// How long a picture waits for the page's next frames; a view that draws
// none in that time (hidden) is taken as it is.
const FRAMES_WAIT_MS = 2_000;

// Kept as a picture of the stage, and judged: a blank or one-colour view
// means the page did not paint. Taken after the page's next two frames, so
// that what the page holds by now has been painted (the view's snapshot is
// of the last painted frame).
async function screenshot(session, name) {
  await session.executeAsync(`const done = arguments[0];
    setTimeout(() => done(false), ${FRAMES_WAIT_MS});
    requestAnimationFrame(() => requestAnimationFrame(() => done(true)));`);
  const bytes = await session.screenshot();
  fs.mkdirSync(settings.artifacts, { recursive: true });
  fs.writeFileSync(path.join(settings.artifacts, `${name}.png`), bytes);
  const census = colourCensus(decodePng(bytes));
  assert.ok(census.colours >= 16, `${name}.png has ${census.colours} colours`);
  assert.ok(census.topShare <= 0.97, `${name}.png is ${Math.round(census.topShare * 100)} % one colour`);
}

// The bundler takes a second or two; a run that never ends is stopped.
const BUNDLE_TIMEOUT_MS = 180_000;

// The application service and the harness's fakes as scripts in the run
// tree.
function bundleScripts(outDir) {
  execFileSync(
    path.join(settings.frontendDir, 'node_modules/.bin/vite'),
    ['build', '-c', path.join(import.meta.dirname, 'service.vite.config.mjs'), '--outDir', outDir],
    { cwd: settings.frontendDir, stdio: ['ignore', 'ignore', 'inherit'], timeout: BUNDLE_TIMEOUT_MS },
  );
  return { service: path.join(outDir, 'service.mjs'), fakes: path.join(outDir, 'fakes.mjs') };
}

// The cloud's host in the test bundle's settings (walk_page.cmake), and the
// program's loopback sign-in server the redirect page sends the browser to.
const CLOUD_HOST = 'cloud.example.test';
const SIGN_IN_SERVER = 'http://localhost:61234/';

// The system browser, played by a recording xdg-open first on PATH: it
// follows the identity provider's answer to the authorize URL to the
// cloud's redirect page (the fake's, reached under the cloud's name and
// trusted by its certificate only), which sends it on to the program's
// loopback sign-in server.
function installBrowser(dir, record, page, certFile) {
  const script = `#!/bin/sh
printf '%s\\n' "$1" >> '${record}'
location=$(curl -s -o /dev/null -w '%{redirect_url}' "$1") || exit 1
case "$location" in
  https://${CLOUD_HOST}/studio/redirect\\?*) ;;
  *) echo "xdg-open: unexpected redirect: $location" >&2; exit 1 ;;
esac
exec curl -s -L -o /dev/null --noproxy '*' --cacert '${certFile}' \\
  --connect-to '${CLOUD_HOST}:443:127.0.0.1:${page.port}' "$location"
`;
  fs.writeFileSync(path.join(dir, 'xdg-open'), script, { mode: 0o755 });
}

// A signal that ends the harness mid-walk is named, and fails the walk,
// rather than leaving the runner to report the stages it saw.
for (const signal of ['SIGTERM', 'SIGHUP', 'SIGINT']) {
  process.on(signal, () => {
    fs.writeSync(2, `walk.test.mjs: ended by ${signal}\n`);
    process.exit(1);
  });
}

let tree;
let idp;
let redirectPage;
// The update host, the package index (up), its file host (503: the system
// checks fail and pause) and the log collector.
let hosts;
let driver;
let session;
// The program the current session started, and what it had started.
let appPid = 0;

// The payloads of the logged app events `event`, in their order.
function loggedEvents(log, event) {
  const marker = `Event \`${event}\` with payload \``;
  const out = [];
  for (let at = log.indexOf(marker); at >= 0; at = log.indexOf(marker, at + 1)) {
    const begin = at + marker.length;
    out.push(log.slice(begin, log.indexOf('`', begin)));
  }
  return out;
}

// `windowfocus --sync` waits for the focus to arrive, for good if it never
// does: bounded, so that stage fails by name.
const XDOTOOL_TIMEOUT_MS = 30_000;

function xdotool(...args) {
  return execFileSync('xdotool', args, { encoding: 'utf8', timeout: XDOTOOL_TIMEOUT_MS }).trim();
}

// A key press as the user makes it: focus on the window's web view, then
// the keys through the X server.
function pressKeys(keys) {
  const window = xdotool('search', '--onlyvisible', '--pid', String(appPid)).split('\n')[0];
  xdotool('windowfocus', '--sync', window);
  xdotool('key', '--clearmodifiers', keys);
}

// Where a window is on the screen and how large.
function windowBox(window) {
  const box = {};
  for (const line of xdotool('getwindowgeometry', '--shell', window).split('\n')) {
    const [key, value] = line.split('=');
    box[key] = Number(value);
  }
  return { x: box.X, y: box.Y, width: box.WIDTH, height: box.HEIGHT };
}

// A drag with the first button from one point of the screen to another,
// in steps and with pauses, as a hand makes one.
async function dragOnScreen(from, to) {
  const at = ({ x, y }) => xdotool('mousemove', String(Math.round(x)), String(Math.round(y)));
  at(from);
  await sleep(200);
  xdotool('mousedown', '1');
  await sleep(200);
  const steps = 30;
  for (let i = 1; i <= steps; i++) {
    at({ x: from.x + ((to.x - from.x) * i) / steps, y: from.y + ((to.y - from.y) * i) / steps });
    await sleep(40);
  }
  await sleep(500);
  xdotool('mouseup', '1');
}

// The bytes the process has read so far, through any descriptor.
function bytesReadBy(pid) {
  const line = fs.readFileSync(`/proc/${pid}/io`, 'utf8').split('\n').find((l) => l.startsWith('rchar:'));
  return Number(line.split(/\s+/)[1]);
}

async function startProgram() {
  session = await Session.start(driver.base, tree.program, ['--automation']);
  const programs = descendants(driver.child.pid).filter((p) => p.command.startsWith(tree.program));
  assert.equal(programs.length, 1, JSON.stringify(programs));
  appPid = programs[0].pid;
  await waitFor('the app page', async () => (await session.url()).startsWith('app://localhost/'));
}

async function visibleText(css) {
  return session.execute(`const e = document.querySelector(arguments[0]); return e ? e.innerText : null;`, css);
}

// Whether the element is on screen as the user sees it, not only in the
// page: laid out, fully opaque up to the root, and done with the animations
// that bring it in (a dialog's opening fades it in from nothing; spinners
// and other endless ones do not count).
async function shown(css) {
  return session.execute(
    `const element = document.querySelector(arguments[0]);
    if (!element) return false;
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0) return false;
    for (let node = element; node; node = node.parentElement) {
      const style = getComputedStyle(node);
      if (style.visibility === 'hidden' || Number(style.opacity) < 1) return false;
    }
    return !element
      .getAnimations({ subtree: true })
      .some((a) => a.playState === 'running' && a.effect?.getTiming().iterations !== Infinity);`,
    css,
  );
}

// Every step here is bounded (the bundler's run, the servers fail on a
// taken port, the driver waits 20 s), so this limit only names a set-up
// that stopped.
const SET_UP_TIMEOUT_MS = 300_000;

before(async () => {
  fs.rmSync(settings.artifacts, { recursive: true, force: true });
  tree = new RunTree(settings);
  const scripts = bundleScripts(path.join(tree.root, 'scripts'));
  // The service ignores SIGTERM: the exit must end it all the same.
  tree.install([
    { match: ['server'], exec: [process.execPath, scripts.service, '--ignore-sigterm', '{rest:server}'] },
  ]);
  const certificate = makeCertificate(tree.root, CLOUD_HOST);
  redirectPage = await startRedirectPage(certificate, SIGN_IN_SERVER);
  installBrowser(path.join(tree.root, 'path'), path.join(tree.root, 'opened-urls.txt'), redirectPage,
    certificate.certFile);
  const fakes = await import(scripts.fakes);
  idp = await fakes.startFakeIdentityProvider(settings.identityPort);
  hosts = {
    update: await startUpdateHost(settings.updatePort, tree.version),
    packageIndex: await startPackageHost(settings.packageIndexPort, 200),
    fileHost: await startPackageHost(settings.fileHostPort, 503),
    collector: await startCollector(settings.collectorPort),
  };
  // Nothing listens on the proxy's port: whatever is not on loopback fails
  // there, and nothing leaves the machine.
  driver = await startDriver(
    tree.environment('http://127.0.0.1:9', path.join(tree.root, 'path')),
    path.join(tree.root, 'driver.log'),
  );
}, { timeout: SET_UP_TIMEOUT_MS });

after(async () => {
  // The last start is still running when the stages end. Ending the session
  // alone does not run its exit path, and the service that ignores SIGTERM
  // would outlive the walk: end it by SIGTERM as a system would, and kill
  // whatever it started that is still there after the wait.
  if (appPid && isLive(appPid)) {
    const started = [{ pid: appPid }, ...descendants(appPid)];
    process.kill(appPid, 'SIGTERM');
    await waitFor('the last start to end', () => started.every((p) => !isLive(p.pid)), { timeout: 15_000 }).catch(
      () => {},
    );
    for (const { pid } of started.filter((p) => isLive(p.pid))) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        // ended meanwhile
      }
    }
  }
  if (session) await session.end().catch(() => {});
  driver?.stop();
  await idp?.close();
  await redirectPage?.close();
  for (const host of Object.values(hosts ?? {})) await host.close();
  if (process.env.VELMORA_E2E_KEEP_TREE !== '1') tree?.remove();
});

test('only the test build lets a WebDriver session drive it', () => {
  const shipped = spawnSync(settings.shippedBinary, ['--automation'], {
    env: tree.environment('http://127.0.0.1:9', ''),
    encoding: 'utf8',
    timeout: 30_000,
  });
  assert.equal(shipped.status, 2, shipped.stderr);
  assert.match(shipped.stderr, /--automation: this build cannot be driven by WebDriver/);
});

test('a first start pauses at the failed system checks, each marker and warning as the events said', async () => {
  await startProgram();
  // The warnings grow while the checks run; the pause is when the way on
  // is offered.
  await waitFor('the pause after the system checks', () => session.findByText('Continue Anyway', 'button'), {
    timeout: 180_000,
  });
  await waitFor('the system check warnings', () => visibleText('.preflight-warnings'));
  // The log is written behind the events the page saw.
  const steps = await waitFor('the logged verdict of the checks', () => {
    const logged = loggedEvents(tree.log(), 'backend:step-complete');
    return logged.some((s) => s.startsWith('Preflight checks failed')) && logged;
  }, { timeout: 20_000 }).catch(() => loggedEvents(tree.log(), 'backend:step-complete'));
  assert.ok(steps.includes('Fresh install'), steps.join('\n'));
  assert.ok(steps.includes('Preflight checks failed') || steps.some((s) => s.startsWith('Preflight checks failed')),
    steps.join('\n'));
  // Each check's verdict event against its marker; the failures' details
  // are the warnings, in the events' order.
  const substeps = {
    'Network connectivity': 'preflight-network',
    'Disk space': 'preflight-disk',
    'OS compatibility': 'preflight-os',
    'Python binary': 'preflight-python',
    'UV binary': 'preflight-uv',
    'OpenSSL support': 'preflight-openssl',
  };
  const expectedWarnings = [];
  // The package index and its file host share the network marker: its
  // latest verdict is the one shown.
  const latest = new Map();
  let verdicts = 0;
  for (const step of steps) {
    const verdict = /^(.*) check (passed|failed)(?:: (.*))?$/s.exec(step);
    if (!verdict || !(verdict[1] in substeps)) continue;
    verdicts++;
    latest.set(verdict[1], { passed: verdict[2] === 'passed', step });
    if (verdict[2] === 'failed' && verdict[3]) expectedWarnings.push(verdict[3]);
  }
  for (const [check, { passed, step }] of latest) {
    const status = await session.execute(
      `return document.querySelector('li.substep[data-substep="' + arguments[0] + '"]')?.dataset.status ?? null;`,
      substeps[check],
    );
    assert.equal(status, passed ? 'complete' : 'failed', `${check}: marker ${status} for event "${step}"`);
  }
  assert.ok(verdicts >= 6, `verdicts of every check: ${steps.join('\n')}`);
  // The package index answered; its file host's 503 is the failure that
  // pauses the checks.
  assert.ok(expectedWarnings.includes('127.0.0.1 returned status: 503 Service Unavailable'), expectedWarnings.join('\n'));
  assert.ok(hosts.packageIndex.requests.some((r) => r.method === 'HEAD' && r.url === '/'));
  assert.ok(hosts.fileHost.requests.some((r) => r.method === 'HEAD' && r.url === '/'));
  const warnings = await session.execute(
    `return [...document.querySelectorAll('.preflight-warnings li')].map((li) => li.textContent);`,
  );
  assert.deepEqual(warnings, expectedWarnings);
  await screenshot(session, '01-preflight-pause');
});

test('"Continue Anyway" goes on through the start-up to the login page', async () => {
  await session.click(await session.findByText('Continue Anyway', 'button'));
  await waitFor('the login page', () => session.findByText('Login to get started', 'button'), { timeout: 180_000 });
  const log = tree.log();
  assert.equal(loggedEvents(log, 'backend:initialized').length, 1);
  const steps = loggedEvents(log, 'backend:step-complete');
  assert.ok(steps.includes('Starting backend'), steps.join('\n'));
  // The update check asked the update host, which has nothing newer.
  assert.ok(hosts.update.requests.some((r) => r.method === 'GET' && r.url === '/latest.json'));
  assert.ok(log.includes('No update available.'), 'the update check found no newer release');
  // The page is the app's own document: the origin the shell gives the
  // bridge to and the fakes see in the requests' Origin.
  assert.equal(await session.execute('return location.origin;'), 'app://localhost');
  await screenshot(session, '02-login-page');
});

function collectorUrl() {
  return `http://127.0.0.1:${settings.collectorPort}`;
}

function openedUrls() {
  const file = path.join(tree.root, 'opened-urls.txt');
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : [];
}

test('the cloud sign-in through the system browser ends on the projects page, the token in the keyring', async () => {
  await session.click(await session.findByText('Login to get started', 'button'));
  const [authorize] = await waitFor('the browser to open', () => openedUrls().length > 0 && openedUrls());
  const opened = new URL(authorize);
  assert.equal(opened.origin + opened.pathname, `${idp.url}/user_management/authorize`);
  assert.equal(opened.searchParams.get('client_id'), idp.clientId);
  await waitFor('the projects page', () => session.find('[data-testid="projects-page"]'), { timeout: 60_000 });
  const cards = await waitFor('the seeded project card', async () => {
    const texts = await session.execute(
      `return [...document.querySelectorAll('[data-testid="project-card"]')].map((c) => c.innerText);`,
    );
    return texts.length > 0 && texts;
  });
  assert.ok(cards.some((text) => text.includes('Quarterly sales')), JSON.stringify(cards));
  // The loopback server's oauth://url event took the code to the page,
  // which spent it at the identity provider.
  assert.ok([...idp.codes.values()].some((code) => code.used), 'the authorization code was exchanged');
  // The browser came by the cloud's redirect page with the code it was
  // given, and went on from there.
  const [redirected] = redirectPage.requests;
  const code = new URL(redirected.url, `https://${CLOUD_HOST}`).searchParams.get('code');
  assert.ok(idp.codes.get(code)?.used, `the redirect page carried an issued code: ${redirected.url}`);
  const stored = spawnSync('secret-tool', ['lookup', 'service', 'com.velmora.studio', 'account', 'refresh_token'], {
    encoding: 'utf8',
  });
  assert.equal(stored.status, 0, stored.stderr);
  assert.ok(stored.stdout.trim().length > 0, 'a refresh token is stored');
  await screenshot(session, '03-projects-page');
});

const ZOOM_KEY = 'velmora_studio_zoom_level';
// How long a second zoom step from the same key press is waited for.
const SECOND_STEP_WAIT_MS = 1_000;

test('one Ctrl+= zooms the view one step to 120 %, Ctrl+0 back to 100 %', async () => {
  const width = () => session.execute('return window.innerWidth;');
  const stored = () => session.execute('return localStorage.getItem(arguments[0]);', ZOOM_KEY);
  const base = await width();
  const cases = [
    { keys: 'ctrl+equal', level: '1.2', factor: 1.2, toast: '120%', picture: '04-zoomed-in' },
    { keys: 'ctrl+0', level: '1', factor: 1, toast: '100%', picture: '05-zoom-reset' },
  ];
  // Every text the level toast showed, recorded by the page as it appears:
  // the toast lasts a second, shorter than a poll round may take.
  await session.execute(`
    window.__walkToasts = [];
    const seen = () => {
      const toast = document.querySelector('.zoom-toast');
      const text = toast ? toast.textContent : null;
      if (text && window.__walkToasts.at(-1) !== text) window.__walkToasts.push(text);
      else if (!text && window.__walkToasts.at(-1) !== null) window.__walkToasts.push(null);
    };
    new MutationObserver(seen).observe(document.body, { childList: true, subtree: true, characterData: true });
  `);
  const toasts = () => session.execute('return window.__walkToasts.filter((t) => t !== null);');
  for (const c of cases) {
    const seen = (await toasts()).length;
    pressKeys(c.keys);
    await waitFor(`zoom level ${c.level}`, async () => (await stored()) === c.level);
    await waitFor(`the toast of ${c.toast}`, async () => (await toasts()).length > seen);
    // The view's CSS width shrinks by the factor once the level applies:
    // the picture is of the view at its new level.
    await waitFor(`the view at ${c.factor}`, async () => Math.abs((await width()) - base / c.factor) <= 2);
    await screenshot(session, c.picture);
    assert.deepEqual((await toasts()).slice(seen), [c.toast]);
    // One press is one step: a late second step (the menu's accelerator and
    // the page's own key handler both acting) would show by now.
    await sleep(SECOND_STEP_WAIT_MS);
    assert.equal(await stored(), c.level);
  }
});

test('Ctrl+Q ends the program and everything it started; the driver lives on', async () => {
  const info = JSON.parse(loggedEvents(tree.log(), 'backend:initialized')[0]);
  const ports = info.services.map((s) => s.port);
  assert.ok(ports.length >= 1, JSON.stringify(info));
  for (const port of ports) assert.ok(await portAccepts(port), `service port ${port} open before the quit`);
  const seen = descendants(appPid);
  assert.ok(seen.some((p) => p.command.includes('service.mjs')), JSON.stringify(seen));
  assert.ok(seen.some((p) => /WebKit(Web|Network)Process/.test(p.command)), JSON.stringify(seen));
  // The service is told where the build's collector is.
  const service = seen.find((p) => p.command.includes('service.mjs'));
  const environ = fs.readFileSync(`/proc/${service.pid}/environ`, 'utf8').split('\0');
  assert.ok(environ.includes(`OTEL_EXPORTER_OTLP_ENDPOINT=${collectorUrl()}`), environ.join('\n'));
  pressKeys('ctrl+q');
  await waitFor('the program to end', () => !isLive(appPid), { timeout: 30_000 });
  // The grace the exit gives its children is 3 s.
  await sleep(5_000);
  const left = [...seen, { pid: appPid, command: 'velmora-studio' }].filter((p) => isLive(p.pid));
  assert.deepEqual(left, [], 'nothing of the program outlives it 5 s after the quit');
  for (const port of ports) assert.equal(await portAccepts(port), false, `port ${port} closed`);
  assert.equal(driver.child.exitCode, null, 'the driver still runs');
  // The program's own log lines reached the collector, with its token.
  const exports = hosts.collector.requests.filter((r) => r.method === 'POST' && r.url === '/v1/logs');
  assert.ok(exports.length >= 1, 'log exports reached the collector');
  for (const sent of exports) {
    assert.equal(sent.headers.authorization, `Bearer ${settings.collectorToken}`);
    assert.equal(sent.headers['content-type'], 'application/x-protobuf');
  }
  const exported = Buffer.concat(exports.map((r) => r.body)).toString('latin1');
  assert.ok(exported.includes('No update available.'), 'the log lines are in the exports');
  await session.end().catch(() => {});
  session = null;
});

test('a second start on the same data skips the system checks and is still signed in', async () => {
  const before = tree.log().length;
  await startProgram();
  await waitFor('the projects page', () => session.find('[data-testid="projects-page"]'), { timeout: 180_000 });
  // The list is on the page, not its placeholders.
  await waitFor('the seeded project card', () => shown('[data-testid="project-card"]'));
  const steps = loggedEvents(tree.log().slice(before), 'backend:step-complete');
  assert.ok(steps.includes('Subsequent startup'), steps.join('\n'));
  assert.ok(!steps.includes('Running system checks'), steps.join('\n'));
  assert.ok(tree.log().slice(before).includes('Skipping preflight checks - same version already checked'));
  await screenshot(session, '06-second-start');
});

test('an export of 300 MiB dragged onto the setup page is refused for its size without a byte of it read', async () => {
  await session.click(await waitFor('the new project card', () => session.findByText('New Project')));
  await waitFor('the setup page', () => session.findByText('Try sample data', 'button'));
  const file = path.join(tree.root, 'Quarterly export.csv');
  fs.writeFileSync(file, '');
  fs.truncateSync(file, 300 * 1024 * 1024); // sparse: nothing of it is on the disk
  const app = windowBox(xdotool('search', '--onlyvisible', '--pid', String(appPid)).split('\n')[0]);
  const source = spawn(
    settings.dragSource,
    [String(app.x + app.width - 260), String(app.y + 120), pathToFileURL(file).href],
    { stdio: 'ignore' },
  );
  try {
    const sourceWindow = await waitFor('the drag source', () =>
      xdotool('search', '--onlyvisible', '--pid', String(source.pid)).split('\n')[0],
    );
    const from = windowBox(sourceWindow);
    const before = bytesReadBy(appPid);
    await dragOnScreen(
      { x: from.x + from.width / 2, y: from.y + from.height / 2 },
      { x: app.x + app.width / 3, y: app.y + app.height / 2 },
    );
    await waitFor('the size refusal', () => session.findByText('File size exceeds the maximum limit of 200.0 MB.'), {
      timeout: 20_000,
    });
    // Far below the file's size: none of it was read.
    assert.ok(bytesReadBy(appPid) - before < 50 * 1024 * 1024, `${bytesReadBy(appPid) - before} bytes read`);
    assert.equal(await session.execute('return document.querySelector(\'[data-testid="selected-file"]\');'), null);
    await screenshot(session, '07-drop-too-large');
  } finally {
    source.kill('SIGTERM');
  }
});

test('a project from the sample data goes through the welcome tour to its app in the preview frame, whose agent answers a capture', async () => {
  await session.click(await waitFor('the setup page', () => session.findByText('Try sample data', 'button')));
  await waitFor('the sample file', () => session.findByText('velmora-studio-sample-dataset.csv'));
  await session.click(await session.findByText('Next', 'button'));
  const context = await waitFor('the context field', () => session.find('textarea[aria-label="Context and goals"]'));
  await session.type(context, 'Which site has the most defects per inspection?');
  await session.click(await session.findByText('Done', 'button'));
  await session.click(await waitFor('the outline', () => session.findByText('Generate application', 'button')));
  await waitFor('the welcome tour', () => shown('[data-testid="onboarding-modal"]'));
  await screenshot(session, '08-welcome-tour');
  for (let slide = 1; slide < 5; slide++) {
    const next = await session.execute(
      `return [...document.querySelectorAll('[data-testid="onboarding-modal"] button')]
        .find((b) => b.textContent.trim() === 'Next') ?? null;`,
    );
    assert.ok(next, `a Next button on slide ${slide}`);
    await session.click(next[ELEMENT_KEY]);
  }
  await session.click(await waitFor('the last slide', () => session.findByText('Get Started', 'button')));
  const frame = await waitFor('the preview frame', () => session.find('iframe[data-testid="embedded-app"]'), {
    timeout: 60_000,
  }).catch(async (error) => {
    fs.writeFileSync(path.join(settings.artifacts, 'no-preview-frame.png'), await session.screenshot());
    throw new Error(`${error.message}\n${await session.execute('return document.body.innerText;')}`);
  });
  const src = await session.execute('return arguments[0].getAttribute("src");', { [ELEMENT_KEY]: frame });
  assert.match(src, /^http:\/\/127\.0\.0\.1:\d+\/$/);
  await session.switchToFrame(frame);
  try {
    const heading = await waitFor('the app in the frame', () => session.findByText('Sales app', 'h1'), {
      timeout: 60_000,
    });
    assert.equal(await session.text(heading), 'Sales app');
  } finally {
    await session.switchToFrame(null);
  }
  // The fake app knows nothing of our messages: the agent the shell puts
  // into loopback frames answers a capture for it, to the page's origin.
  const answer = await session.executeAsync(
    `const [frame, done] = arguments;
    const id = 'walk-capture-1';
    const timer = setTimeout(() => done(null), 20000);
    window.addEventListener('message', (event) => {
      if (event.source !== frame.contentWindow || event.data?.id !== id) return;
      clearTimeout(timer);
      done({ origin: event.origin, data: event.data });
    });
    frame.contentWindow.postMessage(
      { channel: 'velmora-preview', version: 1, type: 'capture-chart', id, index: 1, width: 400, height: 200 },
      new URL(frame.src).origin,
    );`,
    { [ELEMENT_KEY]: frame },
  );
  assert.ok(answer, 'the frame answered the capture');
  assert.equal(answer.origin, new URL(src).origin);
  assert.equal(answer.data.type, 'chart', JSON.stringify(answer.data).slice(0, 300));
  assert.match(answer.data.svg, /^<svg[^>]*data-key="region_chart"/);
  assert.match(answer.data.svg, /width="400"/);
  await screenshot(session, '09-preview-frame');
});

// How long the save dialog is given between showing and the key press, and
// how long it has to close after one. The dialog takes no key for its
// first second on screen, and a busy machine may show it later than the
// walk sees it, so the press is made again then.
const DIALOG_SETTLE_MS = 1500;
const DIALOG_CLOSE_WAIT_MS = 10_000;
const DIALOG_PRESSES = 3;

// The program's visible windows. Beyond its main one there may be others
// the dialog is not: GTK maps a window of one pixel off the screen for a
// drop it took (the setup page's stage leaves one).
function programWindows() {
  return xdotool('search', '--onlyvisible', '--pid', String(appPid)).split('\n').filter(Boolean);
}

// The save dialog's window: the program's visible window that was not there
// before the press that opens it.
function dialogWindow(before) {
  return programWindows().filter((w) => !before.includes(w)).at(-1) ?? null;
}

// Return in the save dialog, as the user takes its offer; `before` are the
// program's windows before it was asked for.
async function acceptSaveDialog(before) {
  const dialog = await waitFor('the save dialog', () => dialogWindow(before), { timeout: 30_000 });
  for (let press = 1; ; press++) {
    await sleep(DIALOG_SETTLE_MS);
    // Sent only while the dialog is there: a late key must not reach the
    // main window.
    if (dialogWindow(before) !== dialog) return;
    xdotool('windowfocus', '--sync', dialog);
    xdotool('key', '--clearmodifiers', 'Return');
    const closed = await waitFor('the save dialog to close', () => dialogWindow(before) !== dialog, {
      timeout: DIALOG_CLOSE_WAIT_MS,
    }).catch((error) => {
      if (press >= DIALOG_PRESSES) throw error;
      return false;
    });
    if (closed) return;
  }
}

// The first page of the report's live preview once the viewer has drawn it
// (its canvas stays hidden until then): its size and the share of its
// pixels that are not near white. Null before.
const DRAWN_PREVIEW_PAGE = `
  const canvas = document.querySelector('[data-testid="preview-page"] canvas');
  if (!canvas || canvas.width === 0 || canvas.style.visibility === 'hidden') return null;
  const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
  let inked = 0;
  for (let i = 0; i < data.length; i += 4) if (data[i] + data[i + 1] + data[i + 2] < 600) inked++;
  return { width: canvas.width, height: canvas.height, inked: inked / (data.length / 4) };
`;
// The viewer's worker starts, then draws the page, in the window's own web
// view and under its content policy; a slow machine takes a while.
const PREVIEW_PAGE_TIMEOUT_MS = 120_000;

test('the PDF report shows its live preview, then goes through the save dialog into the home folder with the captured charts', async () => {
  await waitFor('the export control', () =>
    session.execute(`return document.querySelector('[data-testid="pdf-export-button"]')?.disabled === false;`),
  );
  // Recorded by the page from the dialog's opening: every text the preview
  // area shows, the workers started (and their failures), what the content
  // policy refused, and the viewer's warning when it falls back to running
  // its worker's code on the page.
  await session.execute(`
    const seen = { texts: [], workers: [], workerErrors: [], refused: [], fallback: [] };
    window.__walkReport = seen;
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="pdf-preview"]')?.innerText.trim();
      if (text && seen.texts.at(-1) !== text) seen.texts.push(text);
    }).observe(document.body, { childList: true, subtree: true, characterData: true });
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(url, options) {
        super(url, options);
        seen.workers.push({ url: new URL(url, location.href).href, type: options?.type ?? 'classic' });
        this.addEventListener('error', (e) => seen.workerErrors.push(String(e.message || 'error')));
      }
    };
    document.addEventListener('securitypolicyviolation', (e) =>
      seen.refused.push(e.violatedDirective + ' ' + e.blockedURI));
    const log = console.log;
    console.log = (...args) => {
      if (args.some((a) => String(a).includes('fake worker'))) seen.fallback.push(args.map(String).join(' '));
      log.apply(console, args);
    };
  `);
  await session.click(await session.find('[data-testid="pdf-export-button"]'));
  await waitFor('the report sections', () => session.find('[data-testid="report-sections"]'));
  await waitFor('the charts among the sections', async () =>
    (await session.findAll('[data-section^="chart-"]')).length === 2,
  );
  const page = await waitFor('a drawn page of the preview', () => session.execute(DRAWN_PREVIEW_PAGE), {
    timeout: PREVIEW_PAGE_TIMEOUT_MS,
  });
  // The title page's coloured hero block and its texts.
  assert.ok(page.inked > 0.02, `the preview page is drawn: ${JSON.stringify(page)}`);
  const seen = await session.execute('return window.__walkReport;');
  assert.ok(seen.texts.includes('Generating preview...'), JSON.stringify(seen.texts));
  assert.ok(!seen.texts.includes('No preview available'), JSON.stringify(seen.texts));
  // The viewer's own module worker, from the app's origin: no wrapper of
  // another scheme, nothing refused, no fallback onto the page.
  assert.deepEqual(seen.workers.filter((w) => !w.url.startsWith('app://localhost/')), [], JSON.stringify(seen));
  const viewerWorkers = seen.workers.filter((w) =>
    /^app:\/\/localhost\/assets\/pdf\.worker[^/]*\.mjs$/.test(w.url),
  );
  assert.ok(viewerWorkers.length >= 1, JSON.stringify(seen.workers));
  assert.ok(viewerWorkers.every((w) => w.type === 'module'), JSON.stringify(seen.workers));
  assert.deepEqual(seen.workerErrors, []);
  assert.deepEqual(seen.refused, []);
  assert.deepEqual(seen.fallback, []);
  await screenshot(session, '10-report-preview');
  // The picture shows that page: the preview is not made again unasked.
  assert.ok(await session.execute(DRAWN_PREVIEW_PAGE), 'the preview page is still drawn after the picture');
  // A press of the user's, through the window system: the page's save
  // dialog opens only on one, and WebDriver's own clicks do not reach the
  // window as the user's do.
  await session.execute('arguments[0].focus();', { [ELEMENT_KEY]: await session.findByText('Export PDF', 'button') });
  const before = programWindows();
  pressKeys('Return');
  // The system's save dialog, offering <project>.pdf in the home folder.
  await acceptSaveDialog(before);
  await waitFor('the export to end', () => session.findByText('PDF exported successfully!'), { timeout: 60_000 });
  await screenshot(session, '11-pdf-exported');
  // The project took its name from the outline; the offered file is named
  // after it.
  const pdfs = fs.readdirSync(tree.home).filter((name) => name.endsWith('.pdf'));
  assert.deepEqual(pdfs, ['Defect_dashboard.pdf']);
  const file = path.join(tree.home, pdfs[0]);
  fs.copyFileSync(file, path.join(settings.artifacts, 'report.pdf'));
  execFileSync('pdftoppm', ['-r', '40', '-png', file, path.join(settings.artifacts, 'report')]);
  const text = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8' });
  // The title page with the layout's tag, the contents, each chart's
  // section with its card's description, and the labels drawn inside the
  // captured charts: the frame's agent answered every capture.
  const expected = [
    'Defect dashboard',
    'Defects by site',
    'Plant: Osaka',
    'Table of Contents',
    'Sales by month',
    'Monthly sales of every site',
    'Sales by region',
    'Sales split by region',
    'sales_chart',
    'region_chart',
  ];
  for (const line of expected) assert.ok(text.includes(line), `"${line}" in the report:\n${text}`);
  assert.ok(!text.includes('Error exporting graph'), text);
});
