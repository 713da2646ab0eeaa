// The box that tells the user why the app cannot go on: the message, the raw
// text of the failure behind "Details", and "Contact Support". The start-up
// screen shows it for the native side's error events, the boot-failure page
// for a boot that could not finish.

import { Fragment } from 'react';
import { openLink } from './openExternal';

// An error text: what to show, and the raw text of the failure after the
// first blank line, shown only on request.
export function splitErrorText(text: string): { message: string; details: string } {
  const at = text.indexOf('\n\n');
  if (at < 0) return { message: text, details: '' };
  return { message: text.slice(0, at), details: text.slice(at + 2).trim() };
}

// A message's lines: prose, or a list line "- <what>: <absolute path>" that
// names a file, whose path is shown whole and can be selected to copy.
export type MessageLine = { text: string } | { item: string; path: string };

const FILE_LINE = /^- (.+?): (\/.*)$/;

export function messageLines(message: string): MessageLine[] {
  return message.split('\n').map((line) => {
    const file = FILE_LINE.exec(line);
    return file ? { item: file[1]!, path: file[2]! } : { text: line };
  });
}

type Block = { kind: 'text'; text: string } | { kind: 'files'; files: { item: string; path: string }[] };

// Lines as blocks: a run of file lines is one list.
function blocks(lines: MessageLine[]): Block[] {
  const out: Block[] = [];
  for (const line of lines) {
    const last = out.at(-1);
    if ('text' in line) out.push({ kind: 'text', text: line.text });
    else if (last?.kind === 'files') last.files.push(line);
    else out.push({ kind: 'files', files: [line] });
  }
  return out;
}

// A path as its folders, each with its slash, and the file's name: a path
// wider than the box wraps after a slash only, never at a hyphen or inside
// a name, so that the file's name stays whole on the last line. A break
// opportunity between the pieces copies as nothing.
function PathText({ path }: { path: string }) {
  return (
    <code className="startup-error-path">
      {path.split(/(?<=\/)/).map((piece, i) => (
        <Fragment key={i}>
          {i > 0 && <wbr />}
          <span>{piece}</span>
        </Fragment>
      ))}
    </code>
  );
}

function Message({ message }: { message: string }) {
  const parts = blocks(messageLines(message));
  if (!parts.some((part) => part.kind === 'files')) return <p className="startup-error-message">{message}</p>;
  return (
    <div className="startup-error-message">
      {parts.map((part, i) =>
        part.kind === 'text' ? (
          <p key={i}>{part.text}</p>
        ) : (
          <ul key={i} className="startup-error-files">
            {part.files.map((file) => (
              <li key={file.path}>
                {`${file.item}:`}
                <PathText path={file.path} />
              </li>
            ))}
          </ul>
        ),
      )}
    </div>
  );
}

export function StartupErrorBox({ text, supportUrl }: { text: string; supportUrl: string }) {
  const { message, details } = splitErrorText(text);
  const wide = messageLines(message).some((line) => 'path' in line);
  const openSupport = (event: React.MouseEvent) => {
    event.preventDefault();
    void openLink(supportUrl);
  };
  return (
    <div className={wide ? 'startup-error startup-error-wide' : 'startup-error'} role="alert">
      <Message message={message} />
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
