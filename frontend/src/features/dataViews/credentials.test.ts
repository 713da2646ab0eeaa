import { describe, expect, it } from 'vitest';
import { credentialKey, missingCredentials, orderCredentials } from './credentials';

describe('credentialKey', () => {
  it.each([
    ['ab-12 c', 'DATAVIEW_AB_12_C'],
    ['3f2a\tb\nc', 'DATAVIEW_3F2A_B_C'],
    ['plain', 'DATAVIEW_PLAIN'],
    ['a--b', 'DATAVIEW_A__B'],
  ])('of %j is %s', (id, key) => {
    expect(credentialKey(id)).toBe(key);
  });
});

describe('orderCredentials', () => {
  const keys = (list: { key: string; required: boolean }[]) => orderCredentials(list).map((c) => c.key);
  const optional = (...names: string[]) => names.map((key) => ({ key, required: false }));

  it.each([
    [optional('password', 'db_host', 'user', 'port', 'schema'), ['db_host', 'user', 'password', 'port', 'schema']],
    [optional('b_extra', 'a_extra', 'API_URL', 'Host'), ['API_URL', 'Host', 'a_extra', 'b_extra']],
    [optional('username', 'user_password', 'port_number'), ['user_password', 'username', 'port_number']],
    [
      [
        { key: 'port', required: false },
        { key: 'token', required: true },
        { key: 'host', required: false },
        { key: 'password', required: true },
      ],
      ['password', 'token', 'host', 'port'],
    ],
  ])('orders %j', (list, expected) => {
    expect(keys(list)).toEqual(expected);
  });

  it('leaves its argument as it was', () => {
    const list = optional('port', 'host');
    orderCredentials(list);
    expect(list.map((c) => c.key)).toEqual(['port', 'host']);
  });

  it('names the required credentials not stored yet', () => {
    const specs = [
      { key: 'host', required: true },
      { key: 'password', required: true },
      { key: 'schema', required: false },
    ];
    expect(missingCredentials(specs, ['host'])).toEqual(['password']);
    expect(missingCredentials(specs, ['host', 'password'])).toEqual([]);
  });
});
