// The page of a boot that could not finish: the start-up screen's error box
// and footer, in the static loader's colour scheme (no store holds the
// user's choice yet; the loader has read it), so the page it replaces shows
// no change of scheme.

import { Theme } from '@radix-ui/themes';
import { createRoot } from 'react-dom/client';
import { bootFailureText } from './bootFailureText';
import { feedbackUrl } from './ui/feedbackLink';
import { ParticleBackground } from './ui/ParticleBackground';
import { StartupErrorBox } from './ui/StartupErrorBox';
import { SupportFooter } from './ui/SupportFooter';

// The stored choice the loader took (public/loader-scheme.js), else the
// system's scheme, which the loader then follows.
function loaderScheme(): 'light' | 'dark' {
  const chosen = document.documentElement.getAttribute('data-loader-scheme');
  if (chosen === 'light' || chosen === 'dark') return chosen;
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

export function BootFailurePage({ error, sessionId }: { error: unknown; sessionId: string | null }) {
  const scheme = loaderScheme();
  const supportUrl = feedbackUrl('', sessionId ?? '');
  return (
    <Theme appearance={scheme}>
      <div className="startup-screen" data-testid="boot-failure">
        <ParticleBackground scheme={scheme} />
        <div className="startup-content">
          <StartupErrorBox text={bootFailureText(error)} supportUrl={supportUrl} />
        </div>
        <SupportFooter feedbackUrl={supportUrl} sessionId={sessionId} />
      </div>
    </Theme>
  );
}

export function renderBootFailure(root: HTMLElement, error: unknown, sessionId: string | null): void {
  createRoot(root).render(<BootFailurePage error={error} sessionId={sessionId} />);
}
