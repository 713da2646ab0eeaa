import { Component, type ErrorInfo, type ReactNode } from 'react';

interface State {
  error: Error | null;
  componentStack: string | null;
}

// Catches render errors of the application and offers a restart.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  override state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  override componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('ErrorBoundary caught an error:', error, info.componentStack);
    this.setState({ componentStack: info.componentStack ?? null });
  }

  override render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-page" role="alert">
        <h1>Something went wrong</h1>
        <p>
          The app hit an unexpected error. <br />
          Please restart to try again.
        </p>
        <button type="button" onClick={() => window.location.reload()}>
          Restart App
        </button>
        <details>
          <summary>Error Details (Click to toggle)</summary>
          <p>Error:</p>
          <pre>
            {error.name}: {error.message}
          </pre>
          {error.stack ? (
            <>
              <p>Stack Trace:</p>
              <pre>{error.stack}</pre>
            </>
          ) : null}
          {componentStack ? (
            <>
              <p>Component Stack:</p>
              <pre>{componentStack}</pre>
            </>
          ) : null}
        </details>
      </div>
    );
  }
}
