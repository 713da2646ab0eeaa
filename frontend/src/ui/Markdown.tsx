import ReactMarkdown, { type Components, type UrlTransform } from 'react-markdown';

export interface MarkdownProps {
  children: string;
  className?: string;
  /** Element overrides, e.g. to route links through the shell. */
  components?: Components;
  /** Replaces the default address filter; must itself drop unsafe schemes. */
  urlTransform?: UrlTransform;
}

// Renders Markdown from untrusted sources (models, users, feature flags):
// raw HTML in the text is shown as text, never parsed, and link and image
// addresses pass react-markdown's own filter, which drops `javascript:` and
// other non-web schemes.
export function Markdown({ children, className, components, urlTransform }: MarkdownProps) {
  return (
    <div className={className === undefined ? 'markdown' : `markdown ${className}`}>
      <ReactMarkdown skipHtml components={components} {...(urlTransform ? { urlTransform } : {})}>
        {children}
      </ReactMarkdown>
    </div>
  );
}
