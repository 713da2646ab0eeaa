// A form control under its caption, the one field shape of the report's
// dialog and section editor.

import { Flex, Text } from '@radix-ui/themes';
import type { ReactNode } from 'react';

export function Field({ label, children }: { label: string; children: ReactNode }) {
  return (
    <Text as="label" size="1">
      <Flex direction="column" gap="1">
        {label}
        {children}
      </Flex>
    </Text>
  );
}
