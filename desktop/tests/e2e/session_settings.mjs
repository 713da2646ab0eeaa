// What the harnesses that drive the program in a window of their own read
// of the session window_session.sh set up for them: the programs, the
// source tree, and the identity provider's port that the test build has
// fixed in its settings.
export const sessionSettings = {
  binary: process.env.VELMORA_E2E_BINARY,
  corvane: process.env.CORVANE_BINARY,
  fakeUv: process.env.FAKE_UV_SCRIPT,
  frontendDir: process.env.VELMORA_FRONTEND_DIR,
  sourceDir: process.env.VELMORA_SOURCE_DIR,
  identityPort: Number(process.env.VELMORA_E2E_IDENTITY_PORT ?? '27310'),
};
