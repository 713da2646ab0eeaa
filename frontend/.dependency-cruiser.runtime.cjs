// The circle check once more on the imports that run: type-only imports
// left out of the graph, so that a circle of running imports cannot hide
// behind a shorter one that a type closes.
const layering = require('./.dependency-cruiser.cjs');

module.exports = {
  forbidden: layering.forbidden.filter((rule) => rule.name === 'no-circular'),
  options: { ...layering.options, tsPreCompilationDeps: false },
};
