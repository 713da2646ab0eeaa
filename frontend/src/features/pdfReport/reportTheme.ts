// The app theme's values the report uses, each with its default when the
// theme lacks it or holds something unreadable.

export interface ReportTheme {
  heroBackground: string;
  heroTitle: string;
  heroSubtitle: string;
  heroPadding: number;
  cardTitleColor: string;
  cardTitleSize: number;
  bodyText: string;
  fontSize: number;
  mutedText: string;
  accent: string;
  danger: string;
  lightGrey: string;
  borderGrey: string;
}

export const DEFAULT_REPORT_THEME: ReportTheme = {
  heroBackground: '#14175A',
  heroTitle: '#FFFFFF',
  heroSubtitle: '#F6F5F8',
  heroPadding: 24,
  cardTitleColor: '#14175A',
  cardTitleSize: 20,
  bodyText: '#14175A',
  fontSize: 16,
  mutedText: '#6e6e80',
  accent: '#0090FF',
  danger: '#e5484d',
  lightGrey: '#f5f5f5',
  borderGrey: '#e0e0e0',
};

// Sizes that are present but not numbers.
const UNREADABLE = { heroPadding: 20, cardTitleSize: 18, fontSize: 12 };

function colour(value: unknown, fallback: string): string {
  return typeof value === 'string' && value.trim() !== '' ? value.trim() : fallback;
}

function pixels(value: unknown, fallback: number, unreadable: number): number {
  if (value === undefined || value === null || value === '') return fallback;
  const number = typeof value === 'number' ? value : Number.parseFloat(String(value));
  return Number.isFinite(number) && number > 0 ? number : unreadable;
}

// `raw` is the theme answer: its variables at the top or under "theme".
export function readReportTheme(raw: unknown): ReportTheme {
  const outer = raw !== null && typeof raw === 'object' ? (raw as Record<string, unknown>) : {};
  const inner = outer.theme !== null && typeof outer.theme === 'object' ? (outer.theme as Record<string, unknown>) : {};
  const v = { ...outer, ...inner };
  const d = DEFAULT_REPORT_THEME;
  return {
    ...d,
    heroBackground: colour(v.hero_background_color, d.heroBackground),
    heroTitle: colour(v.hero_title_text, d.heroTitle),
    heroSubtitle: colour(v.hero_subtitle_text, d.heroSubtitle),
    heroPadding: pixels(v.hero_padding, d.heroPadding, UNREADABLE.heroPadding),
    cardTitleColor: colour(v.card_title_text, d.cardTitleColor),
    cardTitleSize: pixels(v.card_title_font_size, d.cardTitleSize, UNREADABLE.cardTitleSize),
    bodyText: colour(v.body_text, d.bodyText),
    fontSize: pixels(v.font_size, d.fontSize, UNREADABLE.fontSize),
    mutedText: colour(v.muted_text, d.mutedText),
    accent: colour(v.accent, d.accent),
    danger: colour(v.danger, d.danger),
  };
}
