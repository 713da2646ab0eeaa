import type { ReactNode } from 'react';
import { ParticleBackground } from '../../ui/ParticleBackground';
import { SupportFooter } from '../../ui/SupportFooter';
import { VelmoraLogo } from '../../ui/VelmoraLogo';
import { useExternalLinks } from './externalLinks';
import { useAppSelector } from '../../app/hooks';
import { getColorScheme } from '../../app/themeSlice';
import { getBackendSessionID } from '../../app/appSlice';
import { getUser } from './authSlice';

// The frame of both sign-in pages: the particles, the content, and the
// start-up screen's footer: the "Feedback" link to the support form and the
// session id.
export function SignInLayout({
  testId,
  banner,
  children,
}: {
  testId: string;
  // Above the content, in room of its own: the content is centred in what
  // is left of the window, and the page scrolls where that is too little.
  banner?: ReactNode;
  children: ReactNode;
}) {
  const links = useExternalLinks();
  const user = useAppSelector(getUser);
  const backendSessionID = useAppSelector(getBackendSessionID);
  const scheme = useAppSelector(getColorScheme);
  const feedback = links.support.feedback({ email: user?.email ?? '', backendSessionID });
  return (
    <div className="login-page" data-testid={testId}>
      <ParticleBackground scheme={scheme} progress={100} />
      {banner}
      <div className="login-content">{children}</div>
      <SupportFooter feedbackUrl={feedback} sessionId={backendSessionID} />
    </div>
  );
}

export function Logo() {
  const scheme = useAppSelector(getColorScheme);
  return <VelmoraLogo scheme={scheme} className="login-logo" />;
}
