import { ENABLE_EULA } from '../../clients/flags';
import { settingsApi } from '../signIn';
import { useFeatureFlag } from '../signIn';
import { useAppSelector } from '../../app/hooks';
import { termsOpen } from './termsRules';

// Whether the signed-in user must accept the terms now. The status is read
// only for a cloud user with the flag on; until it has loaded, or when the
// service cannot answer, the dialog stays closed.
export function useTermsOpen(): boolean {
  const flag = useFeatureFlag(ENABLE_EULA);
  const userId = useAppSelector((s) => (s.auth.status === 'authenticated' ? (s.auth.user?.id ?? null) : null));
  const authMethod = useAppSelector((s) => s.auth.authMethod ?? null);
  const wanted = flag.value && userId !== null && authMethod !== 'TESSAL_BASTION';
  const status = settingsApi.endpoints.getEulaStatus.useQuery(undefined, { skip: !wanted });
  return termsOpen({
    flagLoaded: !flag.isLoading,
    flagOn: flag.value,
    userId,
    authMethod,
    statusLoaded: status.isSuccess,
    userHasAccepted: status.data?.user_has_accepted,
  });
}
