// A page of its own for a browser test: the folder's index.html and what it
// imports, built as the app is (the build's settings, the same target) into
// a temporary folder and served from loopback; close() stops the server and
// removes the folder.

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { build, type PluginOption } from 'vite';
import { buildSettingsFromEnvironment } from '../build-settings';
import { serveBundle } from './staticServer';

export interface TestPageOptions {
  mode?: string;
  plugins?: PluginOption[];
  // Whether the page bundles the analytics SDK.
  analyticsSdk?: boolean;
}

export async function buildTestPage(
  root: string,
  { mode, plugins = [], analyticsSdk = false }: TestPageOptions = {},
): Promise<{ url: string; close: () => Promise<void> }> {
  const work = mkdtempSync(join(tmpdir(), 'velmora-test-page-'));
  try {
    await build({
      configFile: false,
      mode,
      root,
      logLevel: 'error',
      plugins,
      define: {
        __VELMORA_BUILD_SETTINGS__: JSON.stringify(buildSettingsFromEnvironment()),
        __VELMORA_ANALYTICS_SDK__: String(analyticsSdk),
      },
      build: { outDir: join(work, 'dist'), emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 4096 },
    });
    const served = await serveBundle(join(work, 'dist'));
    return {
      url: served.url,
      close: async () => {
        await served.close();
        rmSync(work, { recursive: true, force: true });
      },
    };
  } catch (error) {
    rmSync(work, { recursive: true, force: true });
    throw error;
  }
}
