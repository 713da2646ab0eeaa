// @vitest-environment node
// The fakes' server start: the walk starts its identity provider on a fixed
// port, and a port something else holds must fail that start, not leave
// the harness waiting for it until the suite's limit.

import { afterEach, describe, expect, it } from 'vitest';
import { listen, sendJson, type FakeServer } from './fakeBackend';

describe('listen', () => {
  const started: FakeServer[] = [];
  afterEach(async () => {
    await Promise.all(started.splice(0).map((server) => server.close()));
  });

  it('fails with EADDRINUSE on a port another server holds, and the holder still answers', async () => {
    const holder = await listen((_request, _body, response) => sendJson(response, 200, { holder: true }));
    started.push(holder);
    await expect(listen(() => undefined, holder.port)).rejects.toMatchObject({ code: 'EADDRINUSE' });
    const answer = await fetch(`${holder.url}/`);
    expect(await answer.json()).toEqual({ holder: true });
  });
});
