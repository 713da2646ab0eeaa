// The desktop program's memory on its signed-in projects page, beside a
// bare WebKitGTK window serving the same page, and what opening projects
// adds. Drives the test build (`velmora-studio-e2e`: the same code, which
// alone lets WebDriver drive it) through the desktop walk's run tree, fakes
// and WebDriver client. Run by bench/desktop_memory.sh, which gives it a
// virtual X server, a D-Bus session and a throwaway keyring.
//
// One set-up start (system checks, "Continue Anyway", the cloud sign-in),
// then ROUNDS measured rounds, each: the bare window started, painted, left
// idle, read and closed; the program started again on the same data (signed
// in, no checks), its projects page shown, left idle, read; then each of
// PROJECTS seeded projects opened in turn (its workspace with the app in
// the preview frame, then back to the list), idle again, read; Ctrl+Q.
//
// PSS is summed from /proc/<pid>/smaps_rollup over the program and its
// WebKit processes; the application service the fake uv starts (and its
// preview server) is apart, as the bare window has none.

import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

import { sleep, startDriver, waitFor } from "../desktop/tests/e2e/driver.mjs";
import { colourCensus, decodePng } from "../desktop/tests/e2e/png.mjs";
import { descendants, isLive } from "../desktop/tests/e2e/processes.mjs";
import { RunTree } from "../desktop/tests/e2e/run_tree.mjs";
import { sessionSettings } from "../desktop/tests/e2e/session_settings.mjs";
import { ELEMENT_KEY, Session } from "../desktop/tests/e2e/webdriver.mjs";

const settings = {
  ...sessionSettings,
  bareWindow: process.env.VELMORA_BARE_WINDOW,
  // The page the test build embeds, as files.
  pageDir: process.env.VELMORA_WALK_PAGE_DIR,
  rounds: Number(process.env.ROUNDS ?? "3"),
  projects: Number(process.env.PROJECTS ?? "20"),
  idleMs: Number(process.env.VELMORA_BENCH_IDLE_SECONDS ?? "10") * 1000,
};

const MIB = 1024;

// PSS and private memory (USS) in KiB of one process, 0 once it has gone.
// PSS shares each library page among every process that maps it, other
// people's WebKit processes on the machine included; the private pages are
// this process's alone.
function rollup(pid) {
  let text = "";
  try {
    text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
  } catch {
    return { pss: 0, uss: 0 };
  }
  const field = (name) =>
    Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
  return {
    pss: field("Pss"),
    uss: field("Private_Clean") + field("Private_Dirty"),
  };
}

// With VELMORA_BENCH_SMAPS set, the program's whole smaps as it was read,
// for finding what it holds that the other does not.
function keepSmaps(pid, name) {
  const dir = process.env.VELMORA_BENCH_ARTIFACTS;
  if (!process.env.VELMORA_BENCH_SMAPS || !dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    fs.writeFileSync(
      path.join(dir, `${name}.smaps`),
      fs.readFileSync(`/proc/${pid}/smaps`),
    );
  } catch (error) {
    console.error(`no smaps of ${name}: ${error.message}`);
  }
}

// The program's own memory and its WebKit processes', in MiB; what else
// runs below it (uv, the service, its previews) is named, not counted.
function memoryOf(pid) {
  const below = descendants(pid);
  const web = below.filter((p) => /WebKit\w*Process/.test(p.command));
  const apart = below
    .filter((p) => !web.includes(p))
    .map((p) => path.basename(p.command.split(" ")[0]));
  const own = rollup(pid);
  const webs = web.map((p) => rollup(p.pid));
  const program = own.pss / MIB;
  const webPss = webs.reduce((sum, r) => sum + r.pss, 0) / MIB;
  const uss = (own.uss + webs.reduce((sum, r) => sum + r.uss, 0)) / MIB;
  return {
    total: program + webPss,
    program,
    web: webPss,
    uss,
    programUss: own.uss / MIB,
    webProcesses: web.length,
    apart,
  };
}

function bundleScripts(outDir) {
  execFileSync(
    path.join(settings.frontendDir, "node_modules/.bin/vite"),
    [
      "build",
      "-c",
      path.join(
        settings.sourceDir,
        "desktop/tests/e2e/service.vite.config.mjs",
      ),
      "--outDir",
      outDir,
    ],
    { cwd: settings.frontendDir, stdio: ["ignore", "ignore", "inherit"] },
  );
  return {
    service: path.join(outDir, "service.mjs"),
    fakes: path.join(outDir, "fakes.mjs"),
  };
}

// The system browser of the sign-in, as in the walk: follows the identity
// provider's redirect and hands code and state to the program's loopback
// sign-in server.
function installBrowser(dir) {
  const script = `#!/bin/sh
location=$(curl -s -o /dev/null -w '%{redirect_url}' "$1") || exit 1
exec curl -s -o /dev/null "http://localhost:61234/?\${location#*\\?}"
`;
  fs.writeFileSync(path.join(dir, "xdg-open"), script, { mode: 0o755 });
}

function xdotool(...args) {
  return execFileSync("xdotool", args, { encoding: "utf8" }).trim();
}

function windowOf(pid) {
  try {
    return (
      xdotool("search", "--onlyvisible", "--pid", String(pid)).split("\n")[0] ||
      null
    );
  } catch {
    return null;
  }
}

// The bare window shows a page once its content holds more than one colour.
function windowPainted(window) {
  const png = execFileSync("import", ["-silent", "-window", window, "png:-"], {
    maxBuffer: 64 << 20,
  });
  return colourCensus(decodePng(png)).colours > 1;
}

async function bareWindowRound(env) {
  const child = spawn(settings.bareWindow, ["--app-root", settings.pageDir], {
    env,
    stdio: "ignore",
    detached: true,
  });
  try {
    const window = await waitFor("the bare window", () => windowOf(child.pid), {
      timeout: 120_000,
    });
    await waitFor("the bare window to paint", () => windowPainted(window), {
      timeout: 180_000,
      interval: 500,
    });
    await sleep(settings.idleMs);
    keepSmaps(child.pid, "bare-window-idle");
    return memoryOf(child.pid);
  } finally {
    process.kill(-child.pid, "SIGTERM");
    await waitFor("the bare window to end", () => !isLive(child.pid), {
      timeout: 30_000,
    }).catch(() => {});
  }
}

let tree;
let idp;
let driver;

async function startProgram() {
  const session = await Session.start(driver.base, tree.program, [
    "--automation",
  ]);
  const programs = descendants(driver.child.pid).filter((p) =>
    p.command.startsWith(tree.program),
  );
  if (programs.length !== 1)
    throw new Error(`one program expected: ${JSON.stringify(programs)}`);
  return { session, pid: programs[0].pid };
}

async function quit(app) {
  const window = windowOf(app.pid);
  if (window) {
    xdotool("windowfocus", "--sync", window);
    xdotool("key", "--clearmodifiers", "ctrl+q");
  }
  await waitFor("the program to end", () => !isLive(app.pid), {
    timeout: 30_000,
  });
  await app.session.end().catch(() => {});
  // Its children get 3 s after the program's exit.
  await sleep(4_000);
}

async function projectsPage(session) {
  await waitFor(
    "the projects page",
    () => session.find('[data-testid="projects-page"]'),
    { timeout: 240_000 },
  );
  await waitFor(`${settings.projects + 1} project cards`, async () => {
    const count = await session.execute(
      "return document.querySelectorAll('[data-testid=\"project-card\"]').length;",
    );
    return count === settings.projects + 1;
  });
}

// Clicks what `find` answers once it is there and takes the click (a
// button may show before it is enabled or while it moves in); one that
// WebDriver keeps finding not interactable (out of its scrolled view) gets
// the click from the page's script.
function clickWhenReady(session, what, find, timeout = 240_000) {
  let refused = 0;
  return waitFor(
    what,
    async () => {
      const element = await find();
      try {
        await session.click(element);
      } catch (error) {
        if (error.error !== "element not interactable" || ++refused < 8)
          throw error;
        await session.execute("arguments[0].click();", {
          [ELEMENT_KEY]: element,
        });
      }
      return true;
    },
    { timeout },
  );
}

// The first set-up: the system checks' pause, then the sign-in.
async function setUp() {
  const app = await startProgram();
  const { session } = app;
  await clickWhenReady(session, "the pause after the system checks", () =>
    session.findByText("Continue Anyway", "button"),
  );
  await clickWhenReady(session, "the login page", () =>
    session.findByText("Login to get started", "button"),
  );
  await projectsPage(session);
  await quit(app);
}

async function openProject(session, name) {
  await clickWhenReady(
    session,
    `the card of ${name}`,
    async () => {
      const card = await session.execute(
        `return [...document.querySelectorAll('[data-testid="project-card"]')]
        .find((c) => c.innerText.split('\\n').some((line) => line.trim() === arguments[0])) ?? null;`,
        name,
      );
      if (!card) throw new Error(`no card of ${name}`);
      return card[ELEMENT_KEY];
    },
    60_000,
  );
  await waitFor(
    `the app of ${name} in the preview frame`,
    () => session.find('iframe[data-testid="embedded-app"]'),
    {
      timeout: 120_000,
    },
  );
  // The frame's document, not only its element.
  const frame = await session.find('iframe[data-testid="embedded-app"]');
  await session.switchToFrame(frame);
  try {
    await waitFor(
      `the app of ${name}`,
      () => session.findByText("Sales app", "h1"),
      { timeout: 120_000 },
    );
  } finally {
    await session.switchToFrame(null);
  }
  await clickWhenReady(
    session,
    "the way back to the projects",
    () => session.find('button[aria-label="Go to projects list"]'),
    60_000,
  );
  await projectsPage(session);
}

// What the window showed when a round went wrong, with the program's log.
async function keepFailure(session) {
  const dir = process.env.VELMORA_BENCH_ARTIFACTS;
  if (!dir) return;
  fs.mkdirSync(dir, { recursive: true });
  try {
    fs.writeFileSync(path.join(dir, "failure.png"), await session.screenshot());
    fs.writeFileSync(
      path.join(dir, "failure.txt"),
      String(await session.execute("return document.body.innerText;")),
    );
  } catch (error) {
    console.error(`no picture of the failure: ${error.message}`);
  }
  fs.writeFileSync(path.join(dir, "failure.log"), tree.log());
}

// A later start on the same data shows the projects page; one that shows
// the login page instead signs in again.
async function signedInProjectsPage(session) {
  const shown = await waitFor(
    "the projects page or the login page",
    async () =>
      session.execute(
        `if (document.querySelector('[data-testid="projects-page"]')) return 'projects';
        return [...document.querySelectorAll('button')].some((b) => b.textContent.includes('Login to get started'))
          ? 'login' : null;`,
      ),
    { timeout: 240_000 },
  );
  if (shown === "login") {
    console.log("this start showed the login page: signing in again");
    await clickWhenReady(session, "the login page", () =>
      session.findByText("Login to get started", "button"),
    );
  }
  await projectsPage(session);
}

async function programRound() {
  const app = await startProgram();
  try {
    await signedInProjectsPage(app.session).catch(async (error) => {
      await keepFailure(app.session);
      throw error;
    });
    await sleep(settings.idleMs);
    keepSmaps(app.pid, "program-idle");
    const idle = memoryOf(app.pid);
    for (let i = 1; i <= settings.projects; i++)
      await openProject(app.session, `Seeded ${i}`);
    await sleep(settings.idleMs);
    keepSmaps(app.pid, "program-after-projects");
    const opened = memoryOf(app.pid);
    return { idle, opened };
  } finally {
    await quit(app);
  }
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const n = sorted.length;
  return n % 2 ? sorted[(n - 1) / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

const f1 = (x) => x.toFixed(1);

async function main() {
  tree = new RunTree(settings);
  const scripts = bundleScripts(path.join(tree.root, "scripts"));
  tree.install([
    {
      match: ["server"],
      exec: [
        process.execPath,
        scripts.service,
        "--seed-projects",
        String(settings.projects + 1),
        "--seed-apps",
        "{rest:server}",
      ],
    },
  ]);
  installBrowser(path.join(tree.root, "path"));
  const fakes = await import(scripts.fakes);
  idp = await fakes.startFakeIdentityProvider(settings.identityPort);
  const env = tree.environment(
    "http://127.0.0.1:9",
    path.join(tree.root, "path"),
  );
  driver = await startDriver(env, path.join(tree.root, "driver.log"));
  console.log("set-up start: system checks and sign-in");
  await setUp();
  const rows = [];
  for (let round = 1; round <= settings.rounds; round++) {
    // The bare window gets a data folder of its own in the same tree.
    const bare = await bareWindowRound({
      ...env,
      XDG_DATA_HOME: path.join(tree.root, "bare-data"),
    });
    const app = await programRound();
    rows.push({ bare, ...app });
    console.log(
      `round ${round}: bare ${f1(bare.total)} MiB (program ${f1(bare.program)}, ${bare.webProcesses} web ${f1(bare.web)}); ` +
        `app idle ${f1(app.idle.total)} MiB (program ${f1(app.idle.program)}, ${app.idle.webProcesses} web ${f1(app.idle.web)}; ` +
        `apart: ${app.idle.apart.join(" ")}); after ${settings.projects} projects ${f1(app.opened.total)} MiB ` +
        `(program ${f1(app.opened.program)}, ${app.opened.webProcesses} web ${f1(app.opened.web)}); ` +
        `private ${f1(bare.uss)} / ${f1(app.idle.uss)} / ${f1(app.opened.uss)} MiB`,
    );
  }
  const m = (pick) => median(rows.map(pick));
  const bareTotal = m((r) => r.bare.total);
  const idleTotal = m((r) => r.idle.total);
  const openedTotal = m((r) => r.opened.total);
  console.log(`\nmedians of ${rows.length} rounds (MiB)`);
  console.log(
    `bare window, PSS:              ${f1(bareTotal)} (program ${f1(m((r) => r.bare.program))}, web ${f1(m((r) => r.bare.web))})`,
  );
  console.log(
    `app idle on projects page:     ${f1(idleTotal)} (program ${f1(m((r) => r.idle.program))}, web ${f1(m((r) => r.idle.web))})`,
  );
  console.log(
    `idle over bare window:         ${(idleTotal / bareTotal).toFixed(2)}x` +
      ` (program ${(m((r) => r.idle.program) / m((r) => r.bare.program)).toFixed(2)}x, web ${(m((r) => r.idle.web) / m((r) => r.bare.web)).toFixed(2)}x)`,
  );
  console.log(
    `after ${settings.projects} projects:           ${f1(openedTotal)} (program ${f1(m((r) => r.opened.program))}, web ${f1(m((r) => r.opened.web))})`,
  );
  console.log(
    `after over idle:               ${(openedTotal / idleTotal).toFixed(2)}x`,
  );
  console.log(
    `private (USS), bare / idle / after: ${f1(m((r) => r.bare.uss))} / ${f1(m((r) => r.idle.uss))} / ${f1(m((r) => r.opened.uss))}` +
      ` (program ${f1(m((r) => r.bare.programUss))} / ${f1(m((r) => r.idle.programUss))} / ${f1(m((r) => r.opened.programUss))});` +
      ` idle over bare ${(m((r) => r.idle.uss) / m((r) => r.bare.uss)).toFixed(2)}x`,
  );
  console.log(
    `per project:                   ${m((r) => (r.opened.total - r.idle.total) / settings.projects).toFixed(2)} MiB`,
  );
}

try {
  await main();
} catch (error) {
  console.error(error);
  process.exitCode = 1;
} finally {
  driver?.stop();
  await idp?.close();
  // The web processes may still be writing their caches for a moment.
  await sleep(2_000);
  if (process.env.VELMORA_BENCH_KEEP_TREE !== "1") {
    try {
      tree?.remove();
    } catch (error) {
      console.error(`the run tree ${tree.root} stays: ${error.message}`);
    }
  }
}
