export interface Slide {
  id: string;
  title: string;
  image: string;
  tip: boolean;
  text: string;
  emphasised: string[];
}

export const CAROUSEL_IMAGES = '/carousel_images/';

// A picture in the app's scheme: the dark one carries "-dark" before the
// extension.
export function carouselImage(image: string, scheme: 'light' | 'dark'): string {
  return `${CAROUSEL_IMAGES}${scheme === 'dark' ? image.replace(/\.png$/, '-dark.png') : image}`;
}

// A picture that is not there leaves its tinted box, not a broken-image mark.
export const hideBrokenImage = (event: { currentTarget: HTMLImageElement }) => {
  event.currentTarget.style.visibility = 'hidden';
};

export const SLIDES: Slide[] = [
  {
    id: 'create-apps-with-ai',
    title: 'Create production grade apps with AI',
    image: 'InspCreateApps.png',
    tip: false,
    text: 'Upload or connect to your data and let AI do the heavy lifting. Velmora Studio transforms your data into a professional app you can refine with prompts to edit or create new charts in seconds.',
    emphasised: ['Upload or connect to your data and let AI do the heavy lifting.'],
  },
  {
    id: 'data-and-context',
    title: 'Add data',
    image: 'DataandContext.png',
    tip: true,
    text: 'To begin, upload a file or connect to your data. Then, use the data sources chat to refine and transform the data before generating your app.',
    emphasised: ['upload a file or connect to your data'],
  },
  {
    id: 'generate-charts',
    title: 'Generate charts',
    image: 'GenerateCharts.png',
    tip: true,
    text: 'Click Generate charts for a first draft of an app with 6 charts and supporting components. Or start by creating a new visualization from scratch or exploring suggestions.',
    emphasised: ['Generate charts', 'creating a new visualization', 'exploring suggestions'],
  },
  {
    id: 'explore',
    title: 'Explore',
    image: 'ExplorePage.png',
    tip: true,
    text: 'Explore provides tailored suggestions based on your data. Generate additional charts and analytics with one click, discover new insights you might have missed, or create a chart from an image.',
    emphasised: ['Explore', 'one click', 'create a chart from an image'],
  },
  {
    id: 'app-preview',
    title: 'Preview the app',
    image: 'AppPreview.png',
    tip: true,
    text: 'The preview in the App Summary shows your full app come together. View all your charts and components as they will appear in the published app. In the sidebar, select Layout if you want to change the page structure, or Theme to customize colors, fonts, and visual styling.',
    emphasised: ['App Summary', 'Layout', 'Theme'],
  },
  {
    id: 'edit-charts',
    title: 'Edit charts',
    image: 'EditCharts.png',
    tip: true,
    text: 'Need to refine a chart? Click Edit on a chart in the app preview, or select the chart in the sidebar. Edit with AI by updating the text description. For creative changes, hit Remix to try a new direction. For surgical precision, you can also edit the underlying code directly.',
    emphasised: ['Edit', 'Edit with AI', 'Remix', 'edit the underlying code'],
  },
  {
    id: 'add-new-charts',
    title: 'Add new charts',
    image: 'AddCharts.png',
    tip: true,
    text: 'To introduce a new analysis, click Add in the left sidebar. Simply describe the chart you want or the specific insight you need and let the AI build it for you. You can refine the chart later using the Edit feature!',
    emphasised: ['Add', 'describe the chart you want', 'insight you need', 'Edit'],
  },
  {
    id: 'publish-to-cloud',
    title: 'Publish to Cloud or Tessal Bastion',
    image: 'PublishtoCloudeTB.png',
    tip: false,
    text: 'Share your work instantly by publishing your app to Velmora Cloud or Tessal Bastion with a single click.',
    emphasised: ['Share your work', 'Velmora Cloud', 'Tessal Bastion'],
  },
];

export interface TextPiece {
  text: string;
  emphasised: boolean;
}

// Splits a slide's text at its emphasised phrases, each phrase at its first
// occurrence after the previous one.
export function emphasisPieces(text: string, phrases: readonly string[]): TextPiece[] {
  const pieces: TextPiece[] = [];
  let rest = text;
  for (const phrase of phrases) {
    const at = rest.indexOf(phrase);
    if (at < 0) continue;
    if (at > 0) pieces.push({ text: rest.slice(0, at), emphasised: false });
    pieces.push({ text: phrase, emphasised: true });
    rest = rest.slice(at + phrase.length);
  }
  if (rest !== '') pieces.push({ text: rest, emphasised: false });
  return pieces;
}
