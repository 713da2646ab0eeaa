// The page of a boot that could not finish: the start-up screen's error box
// and footer, in the system's colour scheme (no store holds the user's).

import { Theme } from '@radix-ui/themes';
import { createRoot } from 'react-dom/client';
import { bootFailureText } from './bootFailureText';
import { feedbackUrl } from './ui/feedbackLink';
import { ParticleBackground } from './ui/ParticleBackground';
import { StartupErrorBox } from './ui/StartupErrorBox';
import { SupportFooter } from './ui/SupportFooter';

function systemScheme(): 'light' | 'dark' {
  return window.matchMedia?.('(prefers-color-scheme: dark)').matches ? 'dark' : 'light';
}

export function BootFailurePage({ error, sessionId }: { error: unknown; sessionId: string | null }) {
  const scheme = systemScheme();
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
