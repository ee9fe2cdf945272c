// Which commands carry credentials, and how a secret is kept out of any text that may be
// logged. Used by the bridge's call logging and by the log forwarder.

/** Commands whose arguments hold keys, secrets, passwords or tokens. */
export const CREDENTIAL_COMMANDS: readonly string[] = Object.freeze([
  'set_llm_key',
  'set_databento_key',
  'set_polygon_key',
  'set_llm_config',
  'set_alpaca_creds',
  'set_kraken_creds',
  'rithmic_connect',
  'oauth_set_grant',
  'set_relay_key',
]);

export function isCredentialCommand(name: string): boolean {
  return CREDENTIAL_COMMANDS.includes(name);
}

const SECRET_NAMES = [
  'key',
  'secret',
  'password',
  'token',
  'apiKey',
  'api_key',
  'llmKey',
  'databentoKey',
  'polygonKey',
  'refreshToken',
  'refresh_token',
  'accessToken',
  'access_token',
];
const SECRET_FIELD = new RegExp(`("(?:${SECRET_NAMES.join('|')})"\\s*:\\s*)"(?:[^"\\\\]|\\\\.)*"`, 'g');

/** Blanks the string value of every JSON field whose name says it holds a secret. */
export function redactSecrets(text: string): string {
  return text.replace(SECRET_FIELD, '$1"…"');
}

/** Arguments of a call as they may be logged: withheld whole for a credential command. */
export function loggableArgs(name: string, args: Record<string, unknown>): string {
  if (isCredentialCommand(name)) return '(withheld)';
  try {
    return redactSecrets(JSON.stringify(args) ?? '');
  } catch {
    return '(unprintable)';
  }
}
