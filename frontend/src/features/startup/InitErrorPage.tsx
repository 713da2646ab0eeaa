import { useAppSelector } from '../../app/hooks';
import { getBackendSessionID } from '../../app/appSlice';

export function InitErrorPage({ error }: { error: string | null }) {
  const sessionId = useAppSelector(getBackendSessionID);
  return (
    <div className="error-page" role="alert">
      <h1>An error occurred while initializing the app</h1>
      <p>Error: {error ?? ''}</p>
      <p>Session ID: {sessionId}</p>
      <button type="button" onClick={() => window.location.reload()}>
        Reload App
      </button>
    </div>
  );
}
