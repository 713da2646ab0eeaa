import './toolkitStyles';
import { ZoomToast } from '../store/zoomHooks';
import { PageRouter } from './PageRouter';

// The signed-in application: its main area shows the current page.
export default function AppFrame() {
  return (
    <div className="app-frame" data-testid="app-frame">
      <main className="app-main">
        <PageRouter />
      </main>
      <ZoomToast />
    </div>
  );
}
