import './toolkitStyles';
import { Button, Text } from '@radix-ui/themes';
import { track } from '../clients/analytics';
import { signOut } from '../store/authActions';
import { useAppDispatch, useAppSelector } from '../store/hooks';
import { getUser } from '../store/slices/auth';
import { ZoomToast } from '../store/zoomHooks';
import { PageRouter } from './PageRouter';

// The signed-in application: who is signed in, the way out, and the main
// area with the current page.
export default function AppFrame() {
  const dispatch = useAppDispatch();
  const user = useAppSelector(getUser);
  const logOut = () => {
    track('logout_button_clicked');
    dispatch(signOut()).catch(() => undefined);
  };
  return (
    <div className="app-frame" data-testid="app-frame">
      <header className="app-header">
        <Text size="2" color="gray" data-testid="signed-in-user">
          {user?.email}
        </Text>
        <Button size="1" variant="soft" onClick={logOut}>
          Log out
        </Button>
      </header>
      <main className="app-main">
        <PageRouter />
      </main>
      <ZoomToast />
    </div>
  );
}
