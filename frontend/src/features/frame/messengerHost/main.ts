// The messenger host page: runs the vendor's script on an origin of its
// own, inside a sandboxed frame of the app, and relays between the two.

import './host.css';
import { config } from '../../../config';
import { startMessengerHost } from './host';

startMessengerHost(window, config.messengerScriptUrl);
