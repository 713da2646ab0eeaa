// Every secret below is made up for these tests.

import { describe, expect, it } from 'vitest';
import { CONTEXT_RULES, entropy, isBase64Like, redactSecrets, secretScore, TOKEN_RULES } from './redactSecrets';

const RULES = [...TOKEN_RULES, ...CONTEXT_RULES];

function ruleHits(name: string, text: string): boolean {
  const rule = RULES.find((r) => r.name === name);
  if (!rule) throw new Error(`no rule ${name}`);
  return new RegExp(rule.pattern.source, rule.pattern.flags).test(text);
}

const fortyChars = 'Ab1/'.repeat(10);

// Per rule: a text it takes and the nearest text it must leave alone.
const RULE_CASES: { rule: string; hit: string; miss: string }[] = [
  { rule: 'OpenAI API Key', hit: `sk-${'a1B2'.repeat(9)}`, miss: `sk-${'a1B2'.repeat(7)}` },
  { rule: 'Public Key', hit: `pk-${'Zz90'.repeat(8)}`, miss: `pk-${'Zz90'.repeat(7)}zz9` },
  { rule: 'Anthropic API Key', hit: `sk-ant-api03-${'x9Y8-'.repeat(4)}`, miss: 'sk-ant-api03-short' },
  { rule: 'Bearer Token', hit: 'header bearer abcdefghij.klmnopqrst_uv', miss: 'Bearer shorttoken.abc' },
  { rule: 'JWT Token', hit: 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0ZXN0In0.c2lnbg', miss: 'EyJhbGciOiJIUzI1NiJ9' },
  { rule: 'AWS Access Key', hit: 'AKIAFAKEKEY1234567XY', miss: 'AKIAFAKEKEY1234567X' },
  { rule: 'AWS Secret Key', hit: `${fortyChars} is the AWS one`, miss: `${fortyChars}x is the aws one` },
  { rule: 'GitHub Token', hit: `ghs_${'A1b2'.repeat(9)}`, miss: `ghx_${'A1b2'.repeat(9)}` },
  {
    rule: 'Azure Connection String',
    hit: 'DefaultEndpointsProtocol=https;AccountName=demo;AccountKey=QUJDRA==QUJDRA==QUJDRA==;EndpointSuffix=core.example',
    miss: 'DefaultEndpointsProtocol=http;AccountName=demo;AccountKey=QUJDRA==QUJDRA==QUJDRA==',
  },
  { rule: 'Stripe API Key', hit: `pk_test_${'A1'.repeat(49)}B`, miss: `sk_live_${'A1'.repeat(49)}` },
  { rule: 'Slack Token', hit: 'xoxp-1234-5678-FakeValue', miss: 'xoxc-1234-5678-FakeValue' },
  {
    rule: 'Private Key/Certificate',
    hit: 'a\n-----BEGIN PRIVATE KEY-----\nMIIfake\n-----END PRIVATE KEY-----\nb',
    miss: '-----BEGIN PRIVATE KEY-----\nMIIfake',
  },
  {
    rule: 'Docker Config',
    hit: 'docker: {"auths": {"r": {"Auth": "ZmFrZXVzZXI6ZmFrZXBhc3M="}}}',
    miss: 'docker compose up with auth ZmFrZXVzZXI6ZmFrZXBhc3M=',
  },
  { rule: 'Environment Variable Secret', hit: 'db_password = "abcdefghijkl"', miss: 'API_KEY=abcdefghijk' },
  {
    rule: 'UUID-like Identifier',
    hit: '123E4567-e89b-12d3-a456-426614174000',
    miss: '123e4567-e89b-12d3-a456-42661417400',
  },
  { rule: 'Hex String', hit: 'DEADbeef'.repeat(4), miss: 'deadbeef'.repeat(4).slice(1) },
  { rule: 'Generic Credential', hit: 'Abcdefghij0123456789 is the Token', miss: 'Abcdefghij0123456789 is\nthe token' },
  { rule: 'Context-based Credential', hit: "API-KEY: 'p@ss(w0rd)'", miss: 'password: short12' },
  {
    rule: 'Connection String with Credentials',
    hit: 'mongodb+srv://admin:s3cret@db.example.test:27017/app?ssl=true',
    miss: 'mongodb://db.example.test:27017/app',
  },
  { rule: 'JDBC Connection String', hit: 'jdbc:postgresql://db.example.test:5432/app', miss: 'odbc:postgresql//db' },
  {
    rule: 'Authorization Header',
    hit: 'Authorization="abcdefghijklmnopqrst"',
    miss: 'authorization: abcdefghijklmnopqrs',
  },
  { rule: 'Database Connection', hit: 'db-url: postgres://h/db', miss: 'database: postgres://h/db' },
  { rule: 'Natural Language Credential', hit: 'This API key was Abc!1234', miss: 'my password is abcdefg' },
];

describe('the redaction rules', () => {
  it.each(RULE_CASES)('$rule takes its form and leaves the near miss', ({ rule, hit, miss }) => {
    expect(ruleHits(rule, hit)).toBe(true);
    expect(ruleHits(rule, miss)).toBe(false);
  });

  it('applies the rules in their documented order', () => {
    expect([...TOKEN_RULES, ...CONTEXT_RULES].map((r) => r.name)).toEqual(RULE_CASES.map((c) => c.rule));
  });
});

describe('redactSecrets', () => {
  it.each([
    // The bearer rule runs before the token rule and keeps its word.
    ['Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0ZXN0In0.c2lnbg', 'Bearer [TOKEN_REDACTED]', 1],
    // A vendor key is named as such although the generic rule would take it too.
    [`use sk-${'a1B2'.repeat(9)} as key`, 'use [API_KEY_REDACTED] as key', 1],
    // The name and quotes stay; the context pass does not count it again.
    ["STRIPE_SECRET='abcdefghijkl1234'", "STRIPE_SECRET='[CREDENTIAL_REDACTED]'", 1],
    ['password: hunter2hunter2', 'password=[CREDENTIAL_REDACTED]', 1],
    ['my password is hunter2hunter2 ok', 'my password is [CREDENTIAL_REDACTED] ok', 1],
    ['the secret was "s3cr3t!xyz"', 'the secret was "[CREDENTIAL_REDACTED]"', 1],
    ['DATABASE_URL=postgres://u:pw@h.example/db', 'DATABASE_URL=[DATABASE_URL_REDACTED]', 1],
    // A value an earlier rule replaced is neither replaced nor counted again.
    ['DATABASE_URL=mongodb://u:pw@h.example/db', 'DATABASE_URL=[CONNECTION_STRING_REDACTED]', 1],
    ['id 123e4567-e89b-12d3-a456-426614174000 here', 'id [CREDENTIAL_REDACTED] here', 1],
    // Left only to the heuristic pass: mixed case and digits, no keyword.
    ['connect with Xq7Lm2Vr9Tz4Kp8W please', 'connect with [CREDENTIAL_REDACTED] please', 1],
  ])('%j becomes %j', (input, output, count) => {
    expect(redactSecrets(input)).toEqual({ redactedMessage: output, redactionCount: count });
  });

  it('leaves a password of seven characters, too short for every pass', () => {
    expect(redactSecrets('my password is abcdefg')).toEqual({
      redactedMessage: 'my password is abcdefg',
      redactionCount: 0,
    });
  });

  it('replaces a piece with characters special to patterns literally, every occurrence once counted', () => {
    const piece = 'pA55+w(rd$Xy9Qz!';
    expect(redactSecrets(`use ${piece} twice: ${piece}.`)).toEqual({
      redactedMessage: 'use [CREDENTIAL_REDACTED] twice: [CREDENTIAL_REDACTED].',
      redactionCount: 1,
    });
    expect(redactSecrets('a $& piece: Zx9$&Qw7(Lp3+Rt5').redactedMessage).toBe('a $& piece: [CREDENTIAL_REDACTED]');
  });

  const CORPUS = [
    'Please load the sales table and show the revenue by region for the last quarter.',
    'I would like a bar chart of monthly signups, grouped by plan, with the legend at the bottom.',
    'The key insight is that churn went down after the pricing change.',
    'Can you connect to our warehouse? I will enter the password in the credentials tab.',
    "df = pd.read_csv('orders.csv')\nsummary = df.groupby('region')['revenue'].sum().reset_index()",
    'SELECT customer_id, SUM(amount) AS total FROM payments WHERE created_at >= DATE(2024) GROUP BY customer_id;',
    'for row in rows:\n    print(row.name, row.value)',
    'See https://docs.example.test/guides/data-sources/postgres/connection-settings/advanced-options.html for details',
    'https://storage.example.test/buckets/analytics-prod/exports/2024/11/daily_orders_partitioned.parquet',
    'Use #ff0000 for errors and rgb(34, 139, 34) for success.',
  ];

  it.each(CORPUS)('finds nothing in %j', (text) => {
    expect(redactSecrets(text)).toEqual({ redactedMessage: text, redactionCount: 0 });
  });

  it('changes nothing when a redacted text is redacted again', () => {
    const texts = [
      ...RULE_CASES.map((c) => c.hit),
      'password: hunter2hunter2 and DATABASE_URL="postgres://u:pw@h/db" and Bearer abcdefghijklmnopqrstuvwxyz',
      'Authorization: "abcdefghijklmnopqrstuvwx" then my token is Qw3rty!9Zx',
    ];
    for (const text of texts) {
      const once = redactSecrets(text);
      expect(once.redactionCount, text).toBeGreaterThan(0);
      expect(redactSecrets(once.redactedMessage), text).toEqual({
        redactedMessage: once.redactedMessage,
        redactionCount: 0,
      });
    }
  });
});

describe('keys whose name ends in a credential word', () => {
  // The word may end a longer key name after "_", "-", "." or where the
  // letter case changes; the key name stays, the value goes.
  it.each([
    ['db_password: hunter2hunter2', 'db_password=[CREDENTIAL_REDACTED]'],
    ['access_token: "abc123def456"', 'access_token="[CREDENTIAL_REDACTED]"'],
    ["client_secret: 's3cr3t-value'", "client_secret='[CREDENTIAL_REDACTED]'"],
    ['snowflake_password = short123', 'snowflake_password=[CREDENTIAL_REDACTED]'],
    ['config.auth: abcdefgh1', 'config.auth=[CREDENTIAL_REDACTED]'],
    ['service-credential=abcdefgh1', 'service-credential=[CREDENTIAL_REDACTED]'],
    ['MY_APIKEY: abcdefgh1', 'MY_APIKEY=[CREDENTIAL_REDACTED]'],
    ['dbPassword: hunter2hunter2', 'dbPassword=[CREDENTIAL_REDACTED]'],
    ['DBPassword=hunter22', 'DBPassword=[CREDENTIAL_REDACTED]'],
    ['OAuthToken: abcdefgh1', 'OAuthToken=[CREDENTIAL_REDACTED]'],
    ['v2Token: abcdefgh1', 'v2Token=[CREDENTIAL_REDACTED]'],
    ['PROD_DATABASE_URL=postgres://u:pw@h.example/db', 'PROD_DATABASE_URL=[DATABASE_URL_REDACTED]'],
    ['analytics.db_url: "mysql://h.example/db"', 'analytics.db_url: "[DATABASE_URL_REDACTED]"'],
    ['warehouseConnectionString = Server=h;Pwd=pw', 'warehouseConnectionString = [DATABASE_URL_REDACTED]'],
    ['source-db-url:sqlite:///data.db', 'source-db-url:[DATABASE_URL_REDACTED]'],
  ])('%j becomes %j', (input, output) => {
    expect(redactSecrets(input)).toEqual({ redactedMessage: output, redactionCount: 1 });
  });

  // Words that merely contain a credential word, or end in one without a
  // break before it, are ordinary text.
  it.each([
    'Set oauth: disabled until the pilot ends.',
    'Sign in with OAuth: supported by every provider',
    'The tokenizer: multilingual, with num_tokens: 12345678 per batch.',
    'passwordless: enabled for every workspace',
    'secretary: Margaret, author: Jonathan',
    'keyboard_layout: international',
    'password_reset: required, auth_method: password',
    'the database: production_warehouse, my_db_urls = many',
    'Write the connection strings: one per line',
  ])('leaves %j as it is', (text) => {
    expect(redactSecrets(text)).toEqual({ redactedMessage: text, redactionCount: 0 });
  });
});

describe('the heuristic measures', () => {
  it.each([
    ['', 0],
    ['aaaa', 0],
    ['ab', 1],
    ['abcd', 2],
  ])('entropy of %j is %d bits', (piece, bits) => {
    expect(entropy(piece)).toBeCloseTo(bits, 10);
  });

  it.each([
    ['QUJDREVGR0hJSktM', true],
    ['QUJDREVGR0hJSktMT', false], // length mod 4 is 1
    ['QUJDREVGR0hJSkt', false], // shorter than 16
    ['================', false],
    ['QUJDREVGR0hJS-tM', false],
  ])('%j is Base64-like: %s', (piece, expected) => {
    expect(isBase64Like(piece)).toBe(expected);
  });

  it('lets the address penalty outweigh length and entropy', () => {
    // The text is split at ":", so the pass sees an address from its "//".
    const address = '//storage.example.test/exports/2024/11/daily_orders_partitioned.parquet';
    expect(secretScore(address.slice(2).replace(/\//g, '.'))).toBeGreaterThan(0.4);
    expect(secretScore(address)).toBeLessThan(0.4);
    expect(secretScore(`x${address.slice(2)}`)).toBeLessThan(0.4);
  });
});
