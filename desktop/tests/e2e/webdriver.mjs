// A small W3C WebDriver client over fetch: the commands the walk uses, each
// answering the value or throwing the driver's error with its message.

const ELEMENT_KEY = 'element-6066-11e4-a52e-4f735466cecf';

export class WebDriverError extends Error {
  constructor(command, error, message) {
    super(`${command}: ${error}: ${message}`);
    this.error = error;
  }
}

// How long one command may take, the start of a session (the program's
// launch on a busy machine) among them: a driver or program that stopped
// answering fails the command that met it, by name.
const COMMAND_TIMEOUT_MS = 120_000;

async function call(base, method, path, body) {
  let response;
  let text;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    });
    text = await response.text();
  } catch (error) {
    if (error.name !== 'TimeoutError') throw error;
    throw new WebDriverError(`${method} ${path}`, 'timeout', `no answer in ${COMMAND_TIMEOUT_MS / 1000} s`);
  }
  let answer;
  try {
    answer = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}`, `HTTP ${response.status}`, text.slice(0, 300));
  }
  const value = answer?.value;
  if (!response.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    throw new WebDriverError(`${method} ${path}`, value?.error ?? `HTTP ${response.status}`, value?.message ?? text);
  }
  return value;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  // A new session whose browser is `binary` started with `args`.
  static async start(base, binary, args) {
    const value = await call(base, 'POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args } } },
    });
    return new Session(base, value.sessionId);
  }

  cmd(method, path, body) {
    return call(this.base, method, `/session/${this.id}${path}`, body);
  }

  url() {
    return this.cmd('GET', '/url');
  }
  title() {
    return this.cmd('GET', '/title');
  }
  // The script's value; `script` is a function body that may `return`.
  execute(script, ...args) {
    return this.cmd('POST', '/execute/sync', { script, args });
  }
  executeAsync(script, ...args) {
    return this.cmd('POST', '/execute/async', { script, args });
  }
  async find(css) {
    const value = await this.cmd('POST', '/element', { using: 'css selector', value: css });
    return value[ELEMENT_KEY];
  }
  async findAll(css) {
    const value = await this.cmd('POST', '/elements', { using: 'css selector', value: css });
    return value.map((e) => e[ELEMENT_KEY]);
  }
  // The first element whose text content contains `text`, by XPath.
  async findByText(text, tag = '*') {
    const literal = text.includes("'") ? `concat('${text.split("'").join(`', "'", '`)}')` : `'${text}'`;
    const value = await this.cmd('POST', '/element', {
      using: 'xpath',
      value: `//${tag}[contains(normalize-space(.), ${literal}) and not(.//${tag}[contains(normalize-space(.), ${literal})])]`,
    });
    return value[ELEMENT_KEY];
  }
  // Later commands act in the frame `element`, or the top document (null).
  switchToFrame(element) {
    return this.cmd('POST', '/frame', { id: element === null ? null : { [ELEMENT_KEY]: element } });
  }
  click(element) {
    return this.cmd('POST', `/element/${element}/click`, {});
  }
  type(element, text) {
    return this.cmd('POST', `/element/${element}/value`, { text });
  }
  text(element) {
    return this.cmd('GET', `/element/${element}/text`);
  }
  pageSource() {
    return this.cmd('GET', '/source');
  }
  // The view's picture as PNG bytes.
  async screenshot() {
    return Buffer.from(await this.cmd('GET', '/screenshot'), 'base64');
  }
  // Ends the session; the driver closes the browser it started.
  end() {
    return this.cmd('DELETE', '');
  }
}

export { ELEMENT_KEY };
