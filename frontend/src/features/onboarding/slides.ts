// The texts of the onboarding tour.

export const GALLERY_PROMPTS = [
  'Bar chart of sales by quarter',
  'Line chart showing temperature trends',
  'Scatter plot of price vs demand',
  'Pie chart of market share breakdown',
  'Heatmap showing correlation matrix',
  'Box plot of distribution by group',
  'Treemap of company hierarchy',
  'Map with store locations by revenue',
] as const;

export const PROMPT_TEMPLATE = [
  '<Chart Title>',
  '',
  'Chart:',
  '- Type: <chart type>',
  '- X: <description> (`column_name`)',
  '- Y: <description> (`column_name`)',
  '- [Optional mappings: Size, Color, Facet, Y2, etc.]',
  '',
  'Data:',
  '- <Aggregation description>',
  '- <Filter description>',
  '- <Computed fields with formulas>',
  '',
  'Options:',
  '- Dropdown to <purpose> (<value1>, <value2>, ...) - Default <value>',
  '- Multi-select dropdown to <purpose>',
  '',
  'Chart styles:',
  '- <Specific visual styling requirements>',
  '- <Color details>',
  '- <Layout details>',
].join('\n');

export const EXAMPLE_PROMPT = [
  'Sales Performance by Region',
  '',
  'Chart:',
  '- Type: Bar chart',
  '- X: Region names (`region`)',
  '- Y: Total revenue (`revenue`)',
  '- Color: By product category (`category`)',
  '',
  'Data:',
  '- Sum revenue by region',
  '- Filter to show only 2024 data',
  '- Computed field: profit_margin = (revenue - cost) / revenue',
  '',
  'Options:',
  '- Dropdown to select year (2022, 2023, 2024) - Default 2024',
  '- Multi-select dropdown to filter product categories',
  '',
  'Chart styles:',
  '- Show values on top of bars',
  '- Use brand colors: Electronics=#3b82f6, Furniture=#8b5cf6, Clothing=#ec4899',
  '- Horizontal layout with sorted bars (highest to lowest)',
].join('\n');

export type Illustration = 'building' | 'gallery' | 'portfolio' | 'side-by-side' | 'detailed';

export interface Slide {
  title: string;
  superscript?: string;
  text: string;
  note?: string;
  illustration: Illustration;
}

export const SLIDES: readonly Slide[] = [
  {
    title: 'Get to know Velmora Studio',
    text: "Here's a quick guide on writing effective prompts and getting the most out of the product.",
    illustration: 'building',
  },
  {
    title: 'Beautiful data visualization in plain English',
    superscript: '*',
    text: 'Write prompts to visualize and analyze data - Velmora Studio will use AI to generate Python code and display the results.',
    note: '*Or the language of your choice!',
    illustration: 'gallery',
  },
  {
    title: 'Powerful computations, backed by code',
    text: 'Build interactive tools - calculators, simulators, what-if analysis - and control them with dropdowns, sliders, and inputs.',
    illustration: 'portfolio',
  },
  {
    title: 'Multiple charts at once',
    text: 'A single prompt can generate multiple related charts—build complete dashboards or side-by-side comparisons.',
    illustration: 'side-by-side',
  },
  {
    title: 'As detailed as you like',
    text: 'Structure prompts in sections with bullet points to easily scan, edit, and share your prompts.',
    illustration: 'detailed',
  },
];
