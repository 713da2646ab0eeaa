// The theme component's colours and a sample card drawn with them.

import { Button, Callout, Flex, Heading, Text } from '@radix-ui/themes';
import { componentsApi } from '../editors';
import { requestErrorText } from '../../clients/requestError';

interface Border {
  width?: string;
  style?: string;
  color?: string;
  radius?: string;
}

interface Theme {
  accent?: string;
  dbc_primary?: string;
  colorway?: string[];
  background_page?: string;
  card_background_color?: string;
  card_header_background_color?: string;
  card_border?: Border;
  card_outline?: Border;
  card_box_shadow?: string;
  body_text?: string;
}

const LOAD_FAILED = 'Error loading theme';

export function cardBorder(theme: Theme): string | undefined {
  const border = theme.card_outline ?? theme.card_border;
  if (!border?.width || border.width === '0px') return undefined;
  return [border.width, border.style ?? 'solid', border.color ?? ''].join(' ').trim();
}

const Swatch = ({ name, colour }: { name: string; colour: string }) => (
  <Flex direction="column" align="center" gap="1">
    <div className="swatch" style={{ background: colour, width: 40, height: 40, borderRadius: 6 }} />
    <Text size="1">{name}</Text>
  </Flex>
);

export function ThemePreview({ projectId, componentKey }: { projectId: string; componentKey: string }) {
  const answer = componentsApi.useGetThemeQuery({ projectId });
  if (answer.isLoading) return <Text>Loading theme...</Text>;
  // What failed and why, with a way to try again, as the app's preview
  // says when it cannot reach its server.
  if (answer.isError) {
    const reason = requestErrorText(answer.error, '');
    return (
      <Callout.Root color="red" role="alert" m="3">
        <Callout.Text>{reason ? `${LOAD_FAILED}: ${reason}` : LOAD_FAILED}</Callout.Text>
        <Button
          size="1"
          color="red"
          style={{ justifySelf: 'start' }}
          disabled={answer.isFetching}
          onClick={() => void answer.refetch()}
        >
          Retry
        </Button>
      </Callout.Root>
    );
  }
  const theme = (answer.data ?? {}) as Theme;
  const showCard = Boolean(theme.background_page || theme.card_background_color || theme.card_header_background_color);
  return (
    <Flex direction="column" gap="3" p="3">
      <Heading size="3">{componentKey} preview</Heading>
      <Text color="gray">Visual preview of your theme&apos;s colors and components</Text>
      <Heading size="2">Core Colors</Heading>
      <Flex gap="3">
        {theme.accent && <Swatch name="primary" colour={theme.accent} />}
        {theme.dbc_primary && <Swatch name="accent" colour={theme.dbc_primary} />}
      </Flex>
      <Heading size="2">Chart Color Palette</Heading>
      <Flex gap="3">
        {(theme.colorway ?? []).slice(0, 6).map((c, i) => (
          <Swatch key={i} name={`Color ${i + 1}`} colour={c} />
        ))}
      </Flex>
      {showCard && (
        <>
          <Heading size="2">Card Preview</Heading>
          <div style={{ background: theme.background_page, padding: 12 }}>
            <div
              data-testid="theme-card"
              style={{
                width: 200,
                background: theme.card_background_color,
                border: cardBorder(theme),
                borderRadius: (theme.card_outline ?? theme.card_border)?.radius,
                boxShadow: theme.card_box_shadow,
                color: theme.body_text,
              }}
            >
              <div style={{ background: theme.card_header_background_color, padding: 6 }}>Sample Card</div>
              <div style={{ padding: 6 }}>…</div>
            </div>
          </div>
        </>
      )}
    </Flex>
  );
}
