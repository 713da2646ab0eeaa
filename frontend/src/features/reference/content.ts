// Ready-made prompt texts for the reference panel, written against the
// sample manufacturing dataset shipped as /sample-dataset.csv.

export interface ChartExample {
  examples: [oneLine: string, detailed: string];
  hints: string[];
}

const lines = (...parts: string[]) => parts.join('\n');
const block = (head: string, items: string[]) => [head, ...items.map((item) => `- ${item}`)].join('\n');
const detailed = (title: string, ...blocks: string[]) => [title, ...blocks].join('\n\n');

const chart = (
  type: string,
  oneLine: string,
  title: string,
  chartItems: string[],
  dataItems: string[],
  styleItems: string[],
  hints: string[],
): ChartExample => ({
  examples: [
    oneLine,
    detailed(
      title,
      block('Chart:', [`Type: ${type}`, ...chartItems]),
      block('Data:', dataItems),
      block('Chart styles:', styleItems),
      block('Options:', ['Add a dropdown to filter by factory_location']),
    ),
  ],
  hints,
});

export const CHART_TYPES: Record<string, ChartExample | string> = {
  bar: chart(
    'bar chart',
    'Show a bar chart of the number of defects by factory_location',
    'Defects by factory',
    ['X: factory_location', 'Y: count of rows where defect = 1', 'Color: class', 'Barmode: group'],
    ['Count rows per factory_location and class', 'Sort factories by total defects, highest first'],
    ['Use a distinct color per class', 'Label the y-axis "Defective units"'],
    [
      'X: Category or time axis',
      'Y: Numeric value',
      'Color: Group by color',
      'Facet: Create subplots',
      'Orientation: Horizontal or vertical',
      'Barmode: Stack, group, or overlay',
    ],
  ),
  line: chart(
    'line chart',
    'Plot a line chart of units shipped per month',
    'Monthly shipments',
    ['X: month of shipped_date', 'Y: count of rows', 'Color: factory_location'],
    ['Group rows by month of shipped_date and factory_location', 'Drop rows without a shipped_date'],
    ['Use markers on each point', 'Title the chart "Units shipped per month"'],
    [
      'X: Time axis',
      'Y: Numeric value',
      'Color: One line per group',
      'Line shape: Linear or spline',
      'Markers: Show points',
    ],
  ),
  scatter: chart(
    'scatter plot',
    'Show a scatter plot of weight against length colored by class',
    'Weight versus length',
    ['X: length', 'Y: weight', 'Color: class', 'Size: fixed'],
    ['Use a random sample of 2,000 rows'],
    ['Make the markers semi-transparent', 'Add a trend line per class'],
    [
      'X: Numeric value',
      'Y: Numeric value',
      'Color: Group by color',
      'Size: Marker size by value',
      'Trendline: Fit a line',
    ],
  ),
  pie: chart(
    'pie chart',
    'Make a pie chart of units by class',
    'Share of units by class',
    ['Names: class', 'Values: count of rows'],
    ['Count rows per class'],
    ['Show percentages inside the slices', 'Use a hole of 40% for a donut look'],
    ['Names: Slice labels', 'Values: Slice sizes', 'Hole: Donut chart'],
  ),
  box: chart(
    'box plot',
    'Show a box plot of weight by factory_location',
    'Weight spread per factory',
    ['X: factory_location', 'Y: weight', 'Color: class'],
    ['Exclude rows where weight is missing'],
    ['Show all outlier points'],
    [
      'X: Category',
      'Y: Numeric value',
      'Points: Show outliers or all points',
      'Notched: Show confidence around the median',
    ],
  ),
  violin: chart(
    'violin plot',
    'Show a violin plot of length by class',
    'Length distribution per class',
    ['X: class', 'Y: length', 'Box: shown inside each violin'],
    ['Use all rows'],
    ['Use one color per class'],
    ['X: Category', 'Y: Numeric value', 'Box: Inner box plot', 'Side: Split violins by group'],
  ),
  treemap: chart(
    'treemap',
    'Show a treemap of units by factory_location and delivery_location',
    'Where units go',
    ['Path: factory_location, then delivery_location', 'Values: count of rows'],
    ['Count rows per factory_location and delivery_location'],
    ['Color the tiles by factory_location'],
    ['Path: Hierarchy levels', 'Values: Tile sizes', 'Color: Tile color'],
  ),
  sunburst: chart(
    'sunburst chart',
    'Make a sunburst chart of units by factory_location, class and defect',
    'Units by factory, class and defect',
    ['Path: factory_location, class, defect', 'Values: count of rows'],
    ['Count rows per factory_location, class and defect'],
    ['Show the labels of the inner rings only'],
    ['Path: Hierarchy levels', 'Values: Segment sizes', 'Color: Segment color'],
  ),
  heatmap: chart(
    'heatmap',
    'Show a heatmap of defect rate by factory_location and month of created_date',
    'Defect rate heatmap',
    ['X: month of created_date', 'Y: factory_location', 'Z: share of rows where defect = 1'],
    ['Group rows by factory_location and month of created_date', 'Compute the mean of defect per group'],
    ['Use a red color scale', 'Show the values in the cells as percentages'],
    ['X: Column categories', 'Y: Row categories', 'Z: Cell value', 'Color scale: Colors for values'],
  ),
  contour: chart(
    'contour plot',
    'Show a density contour of weight against length',
    'Where weight and length cluster',
    ['X: length', 'Y: weight', 'Z: density of rows'],
    ['Use all rows with both values present'],
    ['Fill the contours', 'Use a blue color scale'],
    ['X: Numeric value', 'Y: Numeric value', 'Contours: Levels to draw', 'Fill: Filled or lines'],
  ),
  map: chart(
    'scatter map',
    'Show a map of deliveries by city',
    'Deliveries on a map',
    ['Location: city', 'Size: count of rows', 'Color: delivery_location'],
    ['Count rows per city'],
    ['Use a light base map', 'Scale the bubbles by count'],
    ['Location: Place names or coordinates', 'Size: Bubble size', 'Color: Bubble color', 'Zoom: Initial zoom level'],
  ),
  choropleth: chart(
    'choropleth map',
    'Color a map of delivery regions by the number of units delivered',
    'Units delivered per region',
    ['Locations: delivery_location', 'Color: count of rows'],
    ['Count rows per delivery_location'],
    ['Use a green color scale', 'Show the count on hover'],
    ['Locations: Region names or codes', 'Color: Region value', 'Scope: Part of the world to show'],
  ),
  other: lines(
    '- Histogram',
    '- Area chart',
    '- Funnel chart',
    '- Waterfall chart',
    '- Candlestick chart',
    '- Polar chart',
    '- Radar chart',
    '- Parallel coordinates',
    '- Sankey diagram',
    '- Density heatmap',
    '- 3D scatter plot',
    '- Surface plot',
    '- Cone',
  ),
};

export const TABLE_TYPES: Record<string, ChartExample> = {
  table: chart(
    'table',
    'Show a table of the 100 most recent units with serial_number, class, factory_location and created_date',
    'Recent units',
    ['Columns: serial_number, class, factory_location, created_date, shipped_date'],
    ['Sort by created_date, newest first', 'Keep the first 100 rows'],
    ['Format dates as YYYY-MM-DD', 'Allow sorting by any column'],
    ['Columns: Which columns to show', 'Sort: Default order', 'Page size: Rows per page'],
  ),
  'pivot table': chart(
    'pivot table',
    'Make a pivot table of units per factory_location and class',
    'Units per factory and class',
    ['Rows: factory_location', 'Columns: class', 'Values: count of rows'],
    ['Add a total row and a total column'],
    ['Format counts with thousands separators'],
    ['Rows: Row groups', 'Columns: Column groups', 'Values: Aggregated value', 'Totals: Row and column totals'],
  ),
  'conditional formatting': chart(
    'table with conditional formatting',
    'Show a table of defect rate per factory_location with rates above 5% in red',
    'Defect rates with highlights',
    ['Columns: factory_location, units, defects, defect rate'],
    ['Group by factory_location', 'Compute units, defects and defects / units'],
    ['Color the defect rate cell red above 5% and green below 2%', 'Show the defect rate as a percentage'],
    ['Rule: Condition on a value', 'Style: Cell color or font', 'Scale: Color by value range'],
  ),
};

const dataExample = (snippet: string[], title: string, extra: string[]): [string, string] => [
  block('Data:', snippet),
  detailed(
    title,
    block('Chart:', extra),
    block('Data:', snippet),
    block('Chart styles:', ['Use the default theme colors']),
    block('Options:', ['Add a date range picker for created_date']),
  ),
];

export const DATA_OPERATIONS: Record<string, [string, string] | string> = {
  filter: dataExample(
    ["Filter rows where factory_location = 'Osaka'", "Filter rows where created_date > '2022-06-01'"],
    'Osaka units since June 2022',
    ['Type: bar chart', 'X: class', 'Y: count of rows'],
  ),
  sort: dataExample(['Sort rows by weight, heaviest first', 'Then by serial_number'], 'Heaviest units', [
    'Type: table',
    'Columns: serial_number, weight, class',
  ]),
  'group by': dataExample(
    ['Group rows by factory_location', 'Aggregate the count of rows and the mean weight'],
    'Units and weight per factory',
    ['Type: bar chart', 'X: factory_location', 'Y: count of rows'],
  ),
  pivot: dataExample(
    ['Pivot with factory_location as rows and class as columns', 'Cells hold the count of rows'],
    'Factory by class matrix',
    ['Type: heatmap', 'X: class', 'Y: factory_location'],
  ),
  sum: dataExample(
    ['Sum weight per delivery_location', 'Show the total weight of all units'],
    'Total weight delivered',
    ['Type: bar chart', 'X: delivery_location', 'Y: total weight'],
  ),
  avg: dataExample(
    ['Calculate the average length per class', 'Round to two decimal places'],
    'Average length per class',
    ['Type: bar chart', 'X: class', 'Y: mean length'],
  ),
  count: dataExample(['Count the number of units per city', 'Count how many units have defect = 1'], 'Units per city', [
    'Type: bar chart',
    'X: city',
    'Y: count of rows',
  ]),
  'cumulative sum': dataExample(
    ['Count units per day of created_date', 'Compute the running total over time'],
    'Cumulative units produced',
    ['Type: line chart', 'X: created_date', 'Y: running total of units'],
  ),
  'rolling avg': dataExample(
    ['Count defects per day of created_date', 'Compute a 7-day rolling average'],
    'Smoothed daily defects',
    ['Type: line chart', 'X: created_date', 'Y: 7-day moving average of defects'],
  ),
  'percent change': dataExample(
    ['Count units per month of shipped_date', 'Compute the percent change from the previous month'],
    'Monthly growth in shipments',
    ['Type: bar chart', 'X: month of shipped_date', 'Y: percent change'],
  ),
  rank: dataExample(
    ['Rank factory_location by the number of defects', 'Keep the top 5'],
    'Top 5 factories by defects',
    ['Type: bar chart', 'Orientation: horizontal', 'X: defects', 'Y: factory_location'],
  ),
  percentile: dataExample(
    ['Find the 90th percentile of weight per class', 'Flag units in the top 10% by weight'],
    'Heaviest 10% of units',
    ['Type: box plot', 'X: class', 'Y: weight'],
  ),
  other: lines(
    '- Apply mathematical operations and transformations',
    '- Join or merge with another table',
    '- Remove duplicate rows',
    '- Fill or drop missing values',
    '- Bin numeric values into ranges',
    '- Extract parts of dates (year, month, weekday)',
    '- Compute differences between dates',
    '- Reshape data (wide to long, long to wide)',
  ),
};

const styleExample = (snippet: string[], title: string): [string, string] => [
  block('Chart styles:', snippet),
  detailed(
    title,
    block('Chart:', ['Type: bar chart', 'X: factory_location', 'Y: count of rows', 'Color: class']),
    block('Data:', ['Count rows per factory_location and class']),
    block('Chart styles:', snippet),
    block('Options:', ['Add a dropdown to filter by class']),
  ),
];

export const STYLING: Record<string, [string, string] | string> = {
  'custom colors': styleExample(
    ['Color bars by class', 'Use #4C3BCF for class A and #F2A541 for class B'],
    'Units by factory in brand colors',
  ),
  'axis labels': styleExample(
    ['X-axis label: "Factory"', 'Y-axis label: "Units produced"'],
    'Units by factory with clear axes',
  ),
  legends: styleExample(
    ['Legend title: "Class"', 'Legend position: top, horizontal'],
    'Units by factory with a top legend',
  ),
  'number formatting': styleExample(
    ['Format counts with thousands separators', 'Show no decimal places'],
    'Units by factory, formatted',
  ),
  'line styles': styleExample(
    ['Use a dashed line for the target', 'Use a solid line for the actual values'],
    'Units against target',
  ),
  'marker styles': styleExample(['Marker size: 10', 'Marker shape: diamond for defects'], 'Units with marked defects'),
  annotations: styleExample(
    ['Add an annotation on the highest bar: "Peak"', 'Label each bar with its value'],
    'Units by factory with notes',
  ),
  'grid lines': styleExample(
    ['Show horizontal grid lines only', 'Use light gray dotted gridlines'],
    'Units by factory on a light grid',
  ),
  fonts: styleExample(
    ['Font: Inter', 'Title font size: 20', 'Axis font style: italic'],
    'Units by factory in custom fonts',
  ),
  other: lines(
    '- Chart titles and subtitles',
    '- Background colors',
    '- Opacity and transparency',
    '- Hover labels and tooltips',
    '- Axis ranges and scales (linear, log)',
    '- Tick marks and tick labels',
    '- Margins and chart size',
    '- Secondary axes',
  ),
};

const longPrompt = (title: string, count: number): string => {
  const items = [
    'Chart 1: bar chart of units per factory_location, colored by class',
    'Chart 2: line chart of units shipped per month',
    'Chart 3: defect rate per factory_location as a table',
    'Chart 4: scatter of weight against length, colored by defect',
    'Chart 5: pie chart of units per delivery_location',
    'Chart 6: heatmap of defect rate by factory and month',
    'Data: drop rows without shipped_date',
    'Data: compute days between created_date and shipped_date',
    'Data: flag units with defect = 1',
    'Data: keep rows created after 2022-01-01',
    'Chart styles: use the brand violet for the main series',
    'Chart styles: label all axes in plain words',
    'Chart styles: format percentages with one decimal place',
    'Chart styles: place legends at the top',
    'Options: dropdown to filter by factory_location',
    'Options: date range picker for created_date',
    'Options: checkbox to show only defective units',
    'Options: radio buttons to pick the class',
    'Layout: two charts per row',
    'Layout: summary numbers above the charts',
    'Summary: total units, defects and defect rate',
    'Summary: median delivery time in days',
    'Table: the 20 most recent defective units',
    'Table: serial_number, class, city and created_date columns',
    'Chart 7: box plot of delivery time per delivery_location',
    'Chart 8: bar chart of defects per city, top 10',
    'Chart 9: cumulative units over time',
    'Chart 10: 7-day rolling average of defects',
    'Chart styles: consistent colors per factory across charts',
  ];
  return [title, ...items.slice(0, count - 1).map((item) => `- ${item}`)].join('\n');
};

export const PROMPTS: Record<string, string[] | [string, string] | string> = {
  'Ask A Question': [
    'Which factory_location has the highest defect rate?',
    'How many units were shipped to each delivery_location last year?',
    'What is the average weight of each class?',
    'Which cities receive the most defective units?',
  ],
  Compare: [
    'Compare the defect rate of Osaka and the other factories side by side',
    detailed(
      'Osaka against the rest',
      block('Chart:', ['Type: bar chart', 'X: factory group (Osaka, Other)', 'Y: defect rate', 'Color: class']),
      block('Data:', ["Group factory_location into 'Osaka' and 'Other'", 'Compute the share of rows with defect = 1']),
      block('Chart styles:', ['Show the rates as percentages']),
      block('Options:', ['Add a dropdown to pick the year of created_date']),
    ),
  ],
  'Look up': [
    'Look up the unit with the serial_number I type',
    detailed(
      'Unit look-up',
      block('Chart:', ['Type: table', 'Columns: every column of the dataset']),
      block('Data:', ['Filter rows where serial_number matches the text input']),
      block('Chart styles:', ['Highlight defective units in red']),
      block('Options:', ['Add a text input for the serial number']),
    ),
  ],
  'Time Series': [
    'Show the trend of units produced per week',
    detailed(
      'Weekly production trend',
      block('Chart:', ['Type: line chart', 'X: week of created_date', 'Y: count of rows', 'Color: factory_location']),
      block('Data:', ['Group rows by week of created_date and factory_location', 'Add a 4-week rolling average']),
      block('Chart styles:', ['Dashed line for the rolling average']),
      block('Options:', ['Add a date range picker for created_date']),
    ),
  ],
  'Top Values': [
    'Show the top 10 cities by number of units delivered',
    detailed(
      'Top 10 delivery cities',
      block('Chart:', ['Type: bar chart', 'Orientation: horizontal', 'X: count of rows', 'Y: city']),
      block('Data:', ['Count rows per city', 'Rank cities by count and keep the top 10']),
      block('Chart styles:', ['Sort bars from largest to smallest', 'Label each bar with its count']),
      block('Options:', ['Add a slider for how many cities to show']),
    ),
  ],
  '5 Line Example': longPrompt('Factory quality overview', 5),
  '15 Line Example': longPrompt('Factory quality and delivery app', 15),
  '30 Line Example': longPrompt('Complete manufacturing operations app', 30),
};

export const TABS = ['Overview', 'Charts', 'Tables', 'Data', 'Styling'] as const;
export type Tab = (typeof TABS)[number];

export const TAB_OPTIONS: Record<Tab, string[]> = {
  Overview: Object.keys(PROMPTS),
  Charts: Object.keys(CHART_TYPES),
  Tables: Object.keys(TABLE_TYPES),
  Data: Object.keys(DATA_OPERATIONS),
  Styling: Object.keys(STYLING),
};

export const OVERVIEW_DESCRIPTIONS: Record<string, string> = {
  'Ask A Question': 'Four examples of phrasing your prompts as questions.',
  Compare:
    'Examples of comparing data between groups or time periods, side by side, for the sample manufacturing dataset.',
  'Look up': 'Examples of looking up specific records or values for the sample manufacturing dataset.',
  'Time Series': 'Examples of analyzing trends and patterns over time for the sample manufacturing dataset.',
  'Top Values': 'Examples of finding and displaying top-ranked items.',
  '5 Line Example': 'A brief, high-level prompt example.',
  '15 Line Example': 'A medium-length prompt with some details.',
  '30 Line Example': 'A comprehensive, fully-detailed prompt example.',
};

export const TABLE_DESCRIPTIONS: Record<string, string> = {
  table: 'Examples of creating and customizing tables for the sample manufacturing dataset.',
  'pivot table': 'Examples of creating pivot tables to summarize the sample manufacturing dataset.',
  'conditional formatting':
    'Examples of applying conditional formatting rules to tables for the sample manufacturing dataset.',
};

export interface Keywords {
  words: string[];
  // Plain words after the quoted keywords.
  tail?: string;
  purpose: string;
}

export const KEYWORDS: Record<string, Keywords> = {
  filter: { words: ['filter', 'where', 'only', 'exclude'], purpose: 'to filter your data' },
  sort: { words: ['sort', 'order', 'arrange', 'rank by'], purpose: 'to sort your data' },
  'group by': { words: ['group by', 'aggregate by', 'summarize by'], purpose: 'to group your data' },
  pivot: { words: ['pivot', 'cross-tabulate', 'matrix'], purpose: 'to pivot your data' },
  sum: { words: ['sum', 'total', 'add up'], purpose: 'to sum your data' },
  avg: { words: ['average', 'mean', 'avg'], purpose: 'to calculate averages' },
  count: { words: ['count', 'number of', 'how many'], purpose: 'to count records' },
  'cumulative sum': { words: ['cumulative', 'running total', 'accumulated'], purpose: 'to calculate cumulative sums' },
  'rolling avg': { words: ['rolling average', 'moving average', 'smoothed'], purpose: 'to calculate rolling averages' },
  'percent change': {
    words: ['percent change', 'growth rate', 'change over time'],
    purpose: 'to calculate percentage changes',
  },
  rank: { words: ['rank', 'top', 'bottom', 'ranked by'], purpose: 'to rank your data' },
  percentile: { words: ['percentile', 'top X%', 'bottom X%'], purpose: 'to find percentiles' },
  'custom colors': {
    words: ['color', 'colored by'],
    tail: 'or specific color names/codes',
    purpose: 'to customize colors',
  },
  'axis labels': { words: ['axis label', 'x-axis label', 'y-axis label'], purpose: 'to customize axis labels' },
  legends: { words: ['legend', 'legend title', 'legend position'], purpose: 'to customize legends' },
  'number formatting': { words: ['format', 'decimal places', 'units'], purpose: 'to format numbers' },
  'line styles': { words: ['line style', 'dashed', 'dotted', 'solid'], purpose: 'to customize line styles' },
  'marker styles': { words: ['marker', 'marker size', 'marker shape'], purpose: 'to customize markers' },
  annotations: { words: ['annotation', 'label', 'note'], purpose: 'to add annotations' },
  'grid lines': { words: ['grid', 'grid lines', 'gridlines'], purpose: 'to customize grid lines' },
  fonts: { words: ['font', 'font size', 'font style'], purpose: 'to customize fonts' },
};

// "Hello World" for "hello world": every word capitalised for display.
export const optionLabel = (option: string) => option.replace(/\b([a-z])/g, (letter) => letter.toUpperCase());
