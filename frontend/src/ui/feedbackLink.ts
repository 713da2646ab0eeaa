// The support request form, prefilled for this session: the one address
// behind every "Feedback" and "Contact Support", the boot-failure page's
// included (which has no store to ask).

import { config } from '../config';

export const FEEDBACK_SUBJECT = 'Velmora Studio Feedback';
export const SESSION_ID_FIELD = 'tf_39857546982541';

export function feedbackUrl(email: string, backendSessionID: string): string {
  const query = new URLSearchParams();
  query.append('tf_subject', FEEDBACK_SUBJECT);
  query.append('tf_description', '');
  query.append('tf_anonymous_requester_email', email);
  query.append(SESSION_ID_FIELD, backendSessionID);
  return `https://${config.helpDeskHost}/hc/en-us/requests/new?${query.toString()}`;
}
