// The signed-in application: the frame, with the terms dialog over it while
// the user has terms to accept (the messenger waits beneath it).

import AppFrame from '../frame/AppFrame';
import { TermsModal, useTermsOpen } from '../features/terms';

export default function SignedInApp() {
  const termsOpen = useTermsOpen();
  return (
    <>
      <AppFrame termsDialogOpen={termsOpen} />
      <TermsModal open={termsOpen} />
    </>
  );
}
