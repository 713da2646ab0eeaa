import { resolve } from 'node:path';
import type { TestProject } from 'vitest/node';
import { chromium, launchOptions } from './browser';
import { serveBundle } from './staticServer';

declare module 'vitest' {
  export interface ProvidedContext {
    browserEndpoint: string;
    appUrl: string;
    productionUrl: string;
  }
}

export default async function setup(project: TestProject) {
  const browser = await chromium.launchServer(launchOptions);
  const e2eBundle = await serveBundle(resolve(__dirname, '../dist-e2e'));
  const productionBundle = await serveBundle(resolve(__dirname, '../dist'));
  project.provide('browserEndpoint', browser.wsEndpoint());
  project.provide('appUrl', e2eBundle.url);
  project.provide('productionUrl', productionBundle.url);
  return async () => {
    await e2eBundle.close();
    await productionBundle.close();
    await browser.close();
  };
}
