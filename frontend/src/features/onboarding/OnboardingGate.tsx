// The tour over a page, shown whenever the store asks for it.

import { useAppDispatch, useAppSelector } from '../../app/hooks';
import { getOnboardingModalAllowPermanentDismissal, getShowOnboardingModal, setShowOnboardingModal } from '../frame';
import { OnboardingWelcomeModal } from './OnboardingWelcomeModal';

export default function OnboardingGate() {
  const dispatch = useAppDispatch();
  const open = useAppSelector(getShowOnboardingModal);
  const allowPermanent = useAppSelector(getOnboardingModalAllowPermanentDismissal);
  return (
    <OnboardingWelcomeModal
      open={open}
      showDontShowAgain={allowPermanent}
      onComplete={() => dispatch(setShowOnboardingModal(false))}
    />
  );
}
