export { redactSecrets, type RedactionResult } from './redactSecrets';
export { parseMessage, type Block, type Inline } from './parseMessage';
export { MessageContent } from './MessageContent';
export * from './conversationModel';
