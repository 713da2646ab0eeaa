// Bundles the walk's TypeScript pieces, with the front end's fakes and their
// packages, into scripts node runs from anywhere (the run tree has no
// node_modules): service.mjs, the application service the fake uv starts,
// and fakes.mjs, the fakes the harness imports.
const here = (file) => new URL(file, import.meta.url).pathname;

export default {
  logLevel: 'warn',
  publicDir: false,
  ssr: { noExternal: true },
  build: {
    ssr: true,
    target: 'node20',
    emptyOutDir: true,
    rollupOptions: {
      input: { service: here('./service_main.ts'), fakes: here('./fakes_entry.ts') },
      output: { entryFileNames: '[name].mjs' },
    },
  },
};
