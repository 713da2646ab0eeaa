// Draws an assistant message from its parsed tree. Every piece is a React
// element or text node; a swatch's colour is only ever the matched value.

import { Blockquote, Code, Heading, Separator, Table, Text } from '@radix-ui/themes';
import { useMemo } from 'react';
import { CodeEditor } from '../../ui/codeEditor/CodeEditor';
import { parseMessage, type Block, type Inline } from './parseMessage';

function InlineContent({ parts }: { parts: Inline[] }) {
  return (
    <>
      {parts.map((part, i) => {
        switch (part.kind) {
          case 'code':
            return <Code key={i}>{part.text}</Code>;
          case 'strong':
            return <strong key={i}>{part.text}</strong>;
          case 'struck':
            return <s key={i}>{part.text}</s>;
          case 'colour':
            return (
              <span key={i}>
                {part.text}
                <span
                  className="colour-swatch"
                  data-testid="colour-swatch"
                  aria-hidden="true"
                  style={{ backgroundColor: part.colour }}
                />
              </span>
            );
          default:
            return <span key={i}>{part.text}</span>;
        }
      })}
    </>
  );
}

function BlockView({ block, dark }: { block: Block; dark: boolean }) {
  switch (block.kind) {
    case 'code':
      return block.highlight ? (
        <div className="message-code">
          <CodeEditor
            value={block.code}
            language={block.highlight}
            readOnly
            lineNumbers={false}
            dark={dark}
            label={`${block.language} code`}
          />
        </div>
      ) : (
        <pre className="message-code message-pre">{block.code}</pre>
      );
    case 'rule':
      return <Separator size="4" my="2" />;
    case 'quote':
      return <Blockquote size="2">{block.text}</Blockquote>;
    case 'table':
      return (
        <Table.Root size="1" variant="surface" className="message-table">
          <Table.Header>
            <Table.Row>
              {block.header.map((cell, i) => (
                <Table.ColumnHeaderCell key={i}>
                  <InlineContent parts={cell} />
                </Table.ColumnHeaderCell>
              ))}
            </Table.Row>
          </Table.Header>
          <Table.Body>
            {block.rows.map((row, r) => (
              <Table.Row key={r}>
                {row.map((cell, c) => (
                  <Table.Cell key={c}>
                    <InlineContent parts={cell} />
                  </Table.Cell>
                ))}
              </Table.Row>
            ))}
          </Table.Body>
        </Table.Root>
      );
    case 'heading':
      return (
        <Heading as={`h${block.level}` as 'h1'} size={String(block.size) as '1'} my="1">
          {block.text}
        </Heading>
      );
    case 'list':
      return (
        <ul className="message-list">
          {block.items.map((item, i) => (
            <li key={i}>
              <InlineContent parts={item} />
            </li>
          ))}
        </ul>
      );
    case 'paragraph':
      return (
        <Text as="p" size="2" className="message-paragraph">
          <InlineContent parts={block.content} />
        </Text>
      );
  }
}

export function MessageContent({ text, dark = false }: { text: string; dark?: boolean }) {
  const blocks = useMemo(() => parseMessage(text), [text]);
  return (
    <div className="message-content">
      {blocks.map((block, i) => (
        <BlockView key={i} block={block} dark={dark} />
      ))}
    </div>
  );
}
