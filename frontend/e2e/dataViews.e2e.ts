// A data view built in its conversation, against the fake service: the live
// events, the approval of the assistant's code, redaction of a key typed into
// the chat, the credentials form and the run that follows it. Every secret
// here is made up. Screenshots go to the artifacts folder.

import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { join } from 'node:path';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { startFakeBackend, type FakeBackend } from '../test/fakes/fakeBackend';
import { startFakeDataApi, type FakeDataApi } from '../test/fakes/fakeDataApi';
import { startFakeIdentityProvider, type FakeIdentityProvider } from '../test/fakes/fakeIdentityProvider';
import { existingProject } from '../test/fakes/fakeProjects';
import { openSignedIn } from './cloudSignIn';
import { artifactsDir, untilSettled, type AppPage } from './harness';
import { SLOW_WAIT_MS } from '../test/waits';

let app: AppPage | undefined;
let backend: FakeBackend;
let dataApi: FakeDataApi;
let idp: FakeIdentityProvider;
let previewServer: Server;
let previewHits: string[];
// Holds the preview frame's page until a test lets it go.
let framePageHeld: Promise<void>;

const FAKE_KEY = `sk-${'Fake0Test1Key2'.repeat(3)}`;
const FAKE_PASSWORD = 'made-up-Passw0rd-for-tests';
const FAKE_HOST = 'db.internal.example.test';

// The data app in the preview frame asks for its own artifact and for one
// of another conversation to run again.
const PREVIEW_PAGE = `<!doctype html><p>data app</p><script>
  const name = JSON.parse(window.name || '{}');
  for (const artifactId of [name.artifact_id, 'art-elsewhere'])
    parent.postMessage({ channel: 'velmora-preview', version: 1, type: 'execute-artifact', artifactId }, '*');
</script>`;

beforeEach(async () => {
  [backend, dataApi, idp] = await Promise.all([startFakeBackend(), startFakeDataApi(), startFakeIdentityProvider()]);
  backend.projects.push(existingProject);
  previewHits = [];
  framePageHeld = Promise.resolve();
  previewServer = createServer(async (request, response) => {
    previewHits.push(`${request.method} ${request.url}`);
    // Only the first page served asks for runs, so that a remount does not ask again.
    const first = previewHits.filter((hit) => hit.startsWith('GET')).length === 1;
    if (request.headers['sec-fetch-dest'] === 'iframe') await framePageHeld;
    response.writeHead(200, { 'content-type': 'text/html' }).end(first ? PREVIEW_PAGE : '<p>data app</p>');
  });
  await new Promise<void>((done) => previewServer.listen(0, '127.0.0.1', () => done()));
  dataApi.dataViews.state.previewPort = (previewServer.address() as AddressInfo).port;
  dataApi.dataViews.addView({ id: 'dv-1', name: 'Warehouse orders', created_at: '2026-01-05T09:00:00' });
});

afterEach(async () => {
  await app?.close();
  app = undefined;
  await new Promise<void>((done) => previewServer.close(() => done()));
  await Promise.all([backend.close(), dataApi.close(), idp.close()]);
});

const screenshot = (name: string) =>
  app!.page.screenshot({ path: join(artifactsDir, `${name}.png`), animations: 'disabled' });

async function openDataView(id: string) {
  await app!.page.evaluate((target) => {
    const store = (window as unknown as { __velmoraStore: { dispatch: (a: unknown) => void } }).__velmoraStore;
    store.dispatch({ type: 'navigateTo', payload: { app: 'data-view-detail', path: [target] } });
  }, id);
  await untilSettled(app!.page, app!.page.getByTestId('conversation'));
}

const everythingSent = () =>
  dataApi.requests.map((r) => `${r.method} ${r.path}${r.query} ${r.body}`).join('\n') +
  dataApi.traces.map((t) => t.body).join('\n');

describe('a data view conversation', () => {
  it('redacts a typed key, runs approved code and saves credentials before running the artifact', async () => {
    app = await openSignedIn({ backend, dataApi, idp }, { variants: { 'enable-data-views': { value: 'on' } } });
    const { page } = app;
    await openDataView('dv-1');
    await page.getByText('Choose a data source for your project').waitFor();
    // The preview server is started on entry and knocked at 2 s later.
    await expect
      .poll(() => dataApi.requestsTo('POST', '/ai-studio/data-views/dv-1/preview').length, { timeout: SLOW_WAIT_MS })
      .toBe(1);
    await page.clock.runFor(2500);
    await expect.poll(() => previewHits).toContain('HEAD /');
    await screenshot('data-view-empty');

    const input = page.getByLabel('Message');
    await input.fill(`Connect to Postgres, my key is ${FAKE_KEY}`);
    await input.press('Enter');
    await page.getByText('Detected and redacted potential secrets.', { exact: false }).waitFor();
    await expect.poll(() => dataApi.requestsTo('POST', '/ai-studio/conversations/conv-dv-1/messages').length).toBe(1);
    const [sent] = dataApi.requestsTo('POST', '/ai-studio/conversations/conv-dv-1/messages');
    expect(JSON.parse(sent!.body)).toEqual({ message: 'Connect to Postgres, my key is [API_KEY_REDACTED]' });
    expect(everythingSent()).not.toContain(FAKE_KEY);
    await page.getByText('Velmora Studio is thinking...').waitFor();

    // The assistant answers over the live-event socket.
    dataApi.dataViews.reply('conv-dv-1', {
      id: 'a-1',
      content: 'I will look at the **orders** table first:\n\n| column | type |\n|---|---|\n| id | int |',
      tool_calls: [
        {
          id: 'call-1',
          name: 'execute_python',
          args: { code: 'print(orders.head())', description: 'Preview the orders table' },
        },
      ],
    });
    await page.getByText('Preview the orders table').waitFor();
    await page.getByRole('button', { name: 'Accept & Execute' }).waitFor();
    expect(await page.getByLabel('Message').getAttribute('placeholder')).toBe(
      'Please respond to the Python code execution request above...',
    );
    await screenshot('data-view-tool-call');
    await page.getByRole('button', { name: 'Accept & Execute' }).click();
    await expect
      .poll(() => dataApi.dataViews.state.toolAnswers)
      .toEqual([
        { conversationId: 'conv-dv-1', toolCallId: 'call-1', body: { tool_call_id: 'call-1', accepted: true } },
      ]);
    await untilSettled(page, page.getByRole('button', { name: 'Accept & Execute' }), 'detached');

    // An artifact that needs credentials: its button selects it at once.
    dataApi.dataViews.addArtifact('conv-dv-1', {
      id: 'art-1',
      message_id: 'a-2',
      name: 'Orders from Postgres',
      code: 'import duckdb\n',
      spec: 'Orders\n\nOne row per order.',
      credentials: [
        { key: 'password', required: true },
        { key: 'db_host', required: true },
        { key: 'schema', required: false },
      ],
      has_credentials_configured: false,
      execution_status: 'pending',
    });
    dataApi.dataViews.reply('conv-dv-1', {
      id: 'a-2',
      content: 'Here is the data view.',
      tool_calls: [
        { id: 'call-2', name: 'generate_data_view_artifact_duckdb', args: { name: 'Orders from Postgres' } },
      ],
    });
    await untilSettled(page, page.getByText('Here is the data view.'));
    await untilSettled(page, page.getByRole('button', { name: /Orders from Postgres/ }));
    await screenshot('data-view-artifact');
    await page.getByText('Credentials Required').waitFor();
    expect(await page.getByTestId('data-source-bar').textContent()).toContain(
      'Your data source requires credentials to run the generated code.',
    );
    await page.getByRole('button', { name: 'Configure Credentials' }).click();
    const labels = await page.locator('.credentials-form label').allTextContents();
    expect(labels).toEqual(['db_host*', 'password*', 'schema']);
    await page.getByLabel('db_host*').fill(FAKE_HOST);
    await page.getByLabel('password*').fill(FAKE_PASSWORD);
    expect(await page.getByLabel('password*').getAttribute('type')).toBe('password');
    await screenshot('data-view-credentials');
    await page.getByRole('button', { name: 'Save Credentials' }).click();

    await expect
      .poll(() => dataApi.dataViews.state.executions)
      .toEqual([{ dataViewId: 'dv-1', artifactId: 'art-1', send_feedback: true }]);
    const [saved] = dataApi.requestsTo('POST', '/ai-studio/credentials');
    expect(JSON.parse(saved!.body)).toEqual({
      key: 'DATAVIEW_DV_1',
      value: { db_host: FAKE_HOST, password: FAKE_PASSWORD },
    });
    // The values went to the credentials endpoint and nowhere else.
    const elsewhere = dataApi.requests.filter((r) => r !== saved).map((r) => r.body + r.query);
    expect(elsewhere.join('\n')).not.toContain(FAKE_PASSWORD);
    expect(dataApi.traces.map((t) => t.body).join('\n')).not.toContain(FAKE_PASSWORD);
    expect(app.console.join('\n')).not.toContain(FAKE_PASSWORD);
    expect(app.console.join('\n')).not.toContain(FAKE_KEY);
    await page.getByRole('tab', { name: 'Preview', selected: true }).waitFor();
    // Validated: the bar offers the artifact to the app.
    await untilSettled(page, page.getByText('Use Orders from Postgres as your data source.'));
    await screenshot('data-view-preview');
    expect(app.aborted).toEqual([]);
  });

  it('runs an artifact again when its own frame asks, and ignores other windows and other artifacts', async () => {
    dataApi.dataViews.state.views[0]!.artifact_id = 'art-1';
    dataApi.dataViews.state.views[0]!.code = 'import duckdb';
    dataApi.state.conversations['conv-dv-1'] = [
      {
        id: 'a-1',
        role: 'assistant',
        content: 'Ready.',
        created_at: '2026-01-05T09:00:00',
        tool_calls: [{ id: 'c1', name: 'generate_data_view_artifact_duckdb', args: { name: 'Orders' } }],
      },
    ];
    dataApi.dataViews.addArtifact('conv-dv-1', { id: 'art-1', message_id: 'a-1', name: 'Orders' });
    // The frame's page asks for the run as it loads, so it is held until the
    // frame is marked: on a busy machine the run could otherwise remount the
    // frame before the mark, which then lands on the new one.
    let letFramePageGo!: () => void;
    framePageHeld = new Promise((go) => (letFramePageGo = go));
    app = await openSignedIn({ backend, dataApi, idp }, { colorScheme: 'dark' });
    const { page } = app;
    await openDataView('dv-1');
    await page.clock.runFor(2500);
    const frame = page.getByTestId('embedded-app');
    await frame.waitFor();
    expect(JSON.parse((await frame.getAttribute('name'))!)).toMatchObject({
      artifact_id: 'art-1',
      color_scheme: 'dark',
    });
    await frame.evaluate((element) => ((element as unknown as { first: boolean }).first = true));
    letFramePageGo();

    await expect
      .poll(() => dataApi.dataViews.state.executions)
      .toEqual([{ dataViewId: 'dv-1', artifactId: 'art-1', send_feedback: false }]);
    // The run remounts the app in a fresh frame.
    await expect
      .poll(() =>
        page
          .getByTestId('embedded-app')
          .evaluate((element) => 'first' in element)
          .catch(() => true),
      )
      .toBe(false);
    // A message from the page itself, not from the preview frame, runs nothing.
    await page.evaluate(() =>
      window.postMessage(
        { channel: 'velmora-preview', version: 1, type: 'execute-artifact', artifactId: 'art-1' },
        '*',
      ),
    );
    await page.clock.runFor(1000);
    expect(dataApi.dataViews.state.executions).toHaveLength(1);
    await screenshot('data-view-embedded-dark');
  });
});
