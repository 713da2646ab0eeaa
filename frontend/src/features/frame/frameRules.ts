// Which areas, tabs and menu items the frame shows, from the page and the
// signed-in state alone, so that the rules can be checked without a DOM.

export const DATA_COMPONENT = 'data';

export type PageTab = 'Data' | 'App' | 'Explore';

export interface FramePlace {
  app: string;
  selectedComponentKey: string | null;
}

const PROJECT_PAGES = ['project-details', 'suggestions', 'component-details', 'data-view-detail'];
const FOOTER_PAGES = ['data-view-detail', 'project-details', 'component-details', 'suggestions'];
const PROJECT_ACTION_PAGES = ['project-details', 'component-details', 'suggestions'];
export const REFERENCE_PANEL_PAGES = ['project-details', 'component-details'];

export function showsSidebar({ app, selectedComponentKey }: FramePlace): boolean {
  if (app === 'project-details') return true;
  return app === 'component-details' && selectedComponentKey !== null && selectedComponentKey !== DATA_COMPONENT;
}

export const showsFooter = (app: string) => FOOTER_PAGES.includes(app);
export const showsProjectActions = (app: string) => PROJECT_ACTION_PAGES.includes(app);
export const showsReferencePanel = (app: string) => REFERENCE_PANEL_PAGES.includes(app);
export const showsBannerArea = (app: string, bannerEnabled: boolean) => app === 'projects' && bannerEnabled;

export type PageNavigation =
  { kind: 'team-selector' } | { kind: 'user-settings' } | { kind: 'project-tabs'; active: PageTab } | { kind: 'none' };

export function pageNavigation({ app, selectedComponentKey }: FramePlace): PageNavigation {
  if (app === 'projects' || app === 'project-setup') return { kind: 'team-selector' };
  if (app === 'user-settings') return { kind: 'user-settings' };
  if (!PROJECT_PAGES.includes(app)) return { kind: 'none' };
  let active: PageTab = 'App';
  if (app === 'data-view-detail') active = 'Data';
  else if (app === 'suggestions') active = 'Explore';
  else if (app === 'component-details' && selectedComponentKey === DATA_COMPONENT) active = 'Data';
  return { kind: 'project-tabs', active };
}

export type MenuEntry =
  | 'projects'
  | 'account'
  | 'published-apps'
  | 'user-settings'
  | 'tips'
  | 'documentation'
  | 'example-apps'
  | 'live-support'
  | 'faqs'
  | 'community'
  | 'roadmap'
  | 'changelog'
  | 'feedback'
  | 'about'
  | 'logout'
  | 'divider';

export interface MenuConditions {
  app: string;
  userSettingsEnabled: boolean;
  liveChatEnabled: boolean;
  messengerBooted: boolean;
}

// The global menu of a signed-in user, in order; dividers separate groups.
export function menuEntries({
  app,
  userSettingsEnabled,
  liveChatEnabled,
  messengerBooted,
}: MenuConditions): MenuEntry[] {
  const entries: MenuEntry[] = [];
  if (app !== 'projects') entries.push('projects', 'divider');
  entries.push('account', 'published-apps');
  if (userSettingsEnabled) entries.push('user-settings');
  entries.push('divider', 'tips', 'documentation', 'example-apps', 'divider');
  if (liveChatEnabled && messengerBooted) entries.push('live-support');
  entries.push('faqs', 'community', 'roadmap', 'changelog', 'feedback', 'about', 'divider', 'logout');
  return entries;
}

export interface DisplayNameSource {
  name?: unknown;
  firstName?: string | null;
  preferredUsername?: unknown;
  email?: string | null;
}

const text = (value: unknown) => (typeof value === 'string' && value !== '' ? value : null);

export function displayName(user: DisplayNameSource): string {
  return text(user.name) ?? text(user.firstName) ?? text(user.preferredUsername) ?? text(user.email) ?? '';
}

export const TITLE_BASE = 'Velmora Studio';

export function windowTitle(teamsEnabled: boolean, teamName: string | null): string {
  return teamsEnabled && teamName ? `${TITLE_BASE} - ${teamName}` : TITLE_BASE;
}
