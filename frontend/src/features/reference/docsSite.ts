import { config } from '../../config';

// The product documentation's start page.
export const docsSiteLink = () => `${config.docsSiteUrl}/studio/`;
