// The built-in showcase prompts of the explore page's carousel, and the
// picture of each for the current colour scheme.

export interface ShowcaseEntry {
  id: string;
  title: string;
  description: string;
  image: string;
  // The prompt as sent; its first line is the chart's title.
  prompt: string;
}

export const SUGGESTED_IMAGES = '/suggested_images/';

const lines = (...text: string[]) => text.join('\n');

export const SHOWCASE: readonly ShowcaseEntry[] = [
  {
    id: 'carousel-chart-editor',
    title: 'Chart editor',
    description: 'Customize chart properties with an interactive interface.',
    image: 'chart-editor.png',
    prompt: lines(
      'Chart editor',
      'Options:',
      '- Select chart type: Scatter, Line, Bar',
      '- Select X, Y, Color, Facet Rows, Facet Columns',
      '- Aggregation methods (if applicable)',
      '- Height',
      '- Sort by',
    ),
  },
  {
    id: 'carousel-scatter-map',
    title: 'Scatter map',
    description: 'Visualize geographic data with an interactive scatter map.',
    image: 'scatter-map.png',
    prompt: lines(
      'Scatter map',
      '- Chart type: `scattermap`',
      '- Lat vs lon',
      '- Color by options (default none)',
      '- Rich hover data',
      '- Filter options',
      '',
      'IMPORTANT: If lat / lon aren\'t available in dataset, then display a blank `scattermap` with the text above it: "Latitude and longitude data not found in dataset, unable to make map"',
    ),
  },
  {
    id: 'carousel-table-all-data',
    title: 'Table of all data',
    description: 'Display data in sortable, grouped tables with aggregated summaries.',
    image: 'group-by-tables.png',
    prompt: lines(
      'Table of all data',
      '',
      'Rendering:',
      '- Render as an HTML table',
      '- Dropdowns to sort by columns',
      '- Human-readable dates (e.g. Oct 7)',
      '- Monospace fonts',
      '- Minimal padding',
      '- 10px maximum width for each column, then do ellipses',
      '- Fixed header',
      '- Transparent background for the cells',
      '- HTML tooltips on hover',
      '',
      'Options:',
      '- Sort',
      '- Order',
      '- # Rows',
      '- Group by columns (group by default)',
      '',
      'Group by behavior:',
      '- Create separate tables if grouped by column',
      '- Small, monospace text to indicate which value is grouped',
      '- Display aggregated summaries for each group',
      '- Option to sort which tables appear first',
    ),
  },
  {
    id: 'carousel-small-multiples',
    title: 'Small multiples',
    description: 'Compare multiple categories with individual bar charts.',
    image: 'small-multiples-bar-chart.png',
    prompt: lines(
      'Small multiples of bar charts',
      'Options:',
      '- Sorting the charts',
      '- Shared y-axis or independent y-axis',
      '- Choose x-axis value (default - categorical column)',
      '- Choose y-axis value (default - numerical column)',
    ),
  },
  {
    id: 'carousel-sankey-diagram',
    title: 'Sankey diagram',
    description: 'Visualize flows and relationships between different categories in your data.',
    image: 'sankey-diagrams.png',
    prompt: lines('Sankey diagram', 'Options:', '- Color by (default select a column)'),
  },
];

// The dark scheme's picture carries "-dark" before the extension.
export function showcaseImage(image: string, scheme: 'light' | 'dark'): string {
  if (scheme === 'light') return `${SUGGESTED_IMAGES}${image}`;
  const dot = image.lastIndexOf('.');
  const dark = dot < 0 ? `${image}-dark` : `${image.slice(0, dot)}-dark${image.slice(dot)}`;
  return `${SUGGESTED_IMAGES}${dark}`;
}

// Where the carousel goes next: on from the last entry to the first.
export const nextSlide = (current: number, count: number) => (current + 1) % count;
