// The user's settings as the page reads them from the service's answer.

export const MAX_CONTEXT_LENGTH = 10_000;
const WARNING_ABOVE = 9_000;

export interface UserContext {
  enabled: boolean;
  global_context: string;
}

// Privacy is on unless the user turned it off.
export function readPrivacyMode(settings: Record<string, unknown>): boolean {
  return settings.privacy_mode_enabled !== false;
}

export function readUserContext(settings: Record<string, unknown>): UserContext {
  const stored = settings.user_context as Partial<UserContext> | null | undefined;
  return {
    enabled: stored?.enabled === true,
    global_context: typeof stored?.global_context === 'string' ? stored.global_context : '',
  };
}

export type CounterLevel = 'normal' | 'warning' | 'error';

export function contextCounter(length: number): {
  text: string;
  level: CounterLevel;
  colour: 'gray' | 'orange' | 'red';
} {
  const level: CounterLevel = length >= MAX_CONTEXT_LENGTH ? 'error' : length > WARNING_ABOVE ? 'warning' : 'normal';
  return {
    text: `${length.toLocaleString()} / ${MAX_CONTEXT_LENGTH.toLocaleString()} characters`,
    level,
    colour: level === 'error' ? 'red' : level === 'warning' ? 'orange' : 'gray',
  };
}
