// The box that tells the user why the app cannot go on: the message, the raw
// text of the failure behind "Details", and "Contact Support". The start-up
// screen shows it for the native side's error events, the boot-failure page
// for a boot that could not finish.

import { ShellWrapper } from '../shell/ShellWrapper';

// An error text: what to show, and the raw text of the failure after the
// first blank line, shown only on request.
export function splitErrorText(text: string): { message: string; details: string } {
  const at = text.indexOf('\n\n');
  if (at < 0) return { message: text, details: '' };
  return { message: text.slice(0, at), details: text.slice(at + 2).trim() };
}

export function StartupErrorBox({ text, supportUrl }: { text: string; supportUrl: string }) {
  const { message, details } = splitErrorText(text);
  const openSupport = (event: React.MouseEvent) => {
    event.preventDefault();
    void ShellWrapper.openUrl(supportUrl);
  };
  return (
    <div className="startup-error" role="alert">
      <p className="startup-error-message">{message}</p>
      {details ? (
        <details className="startup-error-details">
          <summary>Details</summary>
          <pre>{details}</pre>
        </details>
      ) : null}
      <a href={supportUrl} onClick={openSupport}>
        Contact Support
      </a>
    </div>
  );
}
