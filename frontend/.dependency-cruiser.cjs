// The front end's layering, checked by `npm run check:boundaries` (ctest
// frontend_boundaries). A feature's folder is private to it: others reach
// it only through its index.ts. The shared leaves (shell/, clients/, ui/)
// know no feature, and clients/ not even the store. app/ assembles the
// features; only its store, page switch and root may name them.
//
// Type-only imports do not run, so they cannot close a circle at run time:
// app/hooks.ts and the features may import the store's types. They are in
// this graph for the leaf rules; .dependency-cruiser.runtime.cjs checks the
// circles again on a graph without them.

const TEST = '\\.test\\.tsx?$';
const COMPOSITION = '^src/(main\\.tsx|app/(store\\.ts|PageRouter\\.tsx|AppRoot\\.tsx))$';

module.exports = {
  forbidden: [
    {
      name: 'no-circular',
      comment: 'Modules importing each other, directly or round about, at run time.',
      severity: 'error',
      from: {},
      to: { circular: true, viaOnly: { dependencyTypesNot: ['type-only'] } },
    },
    {
      name: 'feature-through-index',
      comment: 'Another feature is reached only through its index.ts.',
      severity: 'error',
      from: { path: '^src/features/([^/]+)/' },
      to: {
        path: '^src/features/[^/]+/',
        pathNot: ['^src/features/$1/', '^src/features/[^/]+/index\\.ts$'],
      },
    },
    {
      name: 'composition-through-index',
      comment: 'Outside the features, a feature is reached only through its index.ts.',
      severity: 'error',
      from: { path: '^src/', pathNot: '^src/features/' },
      to: { path: '^src/features/[^/]+/', pathNot: '^src/features/[^/]+/index\\.ts$' },
    },
    {
      name: 'leaves-know-no-feature',
      comment:
        'shell/, clients/ and ui/ are shared leaves: they import no feature and not app/ (their tests may drive them through the store).',
      severity: 'error',
      from: { path: '^src/(shell|clients|ui)/', pathNot: TEST },
      to: { path: '^src/(features|app)/' },
    },
    {
      name: 'shell-is-the-bottom',
      comment: 'shell/ is the only door to the desktop and depends on nothing of ours.',
      severity: 'error',
      from: { path: '^src/shell/' },
      to: { path: '^src/', pathNot: '^src/shell/' },
    },
    {
      name: 'app-names-features-only-where-it-assembles',
      comment: 'In app/, only the store, the page switch and the root name features.',
      severity: 'error',
      from: { path: '^src/app/', pathNot: [COMPOSITION, TEST] },
      to: { path: '^src/features/' },
    },
    {
      name: 'store-built-only-at-the-root',
      comment: 'Only the entry and tests build the store; the others import its types only.',
      severity: 'error',
      from: { pathNot: ['^src/main\\.tsx$', TEST, '^test/'] },
      to: { path: '^src/app/store\\.ts$', dependencyTypesNot: ['type-only'] },
    },
    {
      name: 'composition-root-imported-by-no-feature',
      comment: 'The page switch and the root sit above every feature.',
      severity: 'error',
      from: { path: '^src/features/', pathNot: TEST },
      to: { path: '^src/app/(PageRouter|AppRoot)\\.tsx$' },
    },
  ],
  options: {
    tsConfig: { fileName: 'tsconfig.json' },
    // Type-only imports count, so that a leaf's reach for a feature's types
    // is seen too.
    tsPreCompilationDeps: true,
    doNotFollow: { path: 'node_modules' },
    exclude: { path: '\\.css$' },
    enhancedResolveOptions: { extensions: ['.ts', '.tsx', '.js', '.mjs'] },
  },
};
