// The scheme and host of every loopback server the page reaches (the
// backend, the preview servers): IPv4 loopback by number, where those
// servers listen. The name "localhost" would reach IPv6 loopback first, and
// any local program may listen there on the same port.
export const LOOPBACK = 'http://127.0.0.1';
