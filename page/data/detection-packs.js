// Detection packs: detectors beyond the tier-1 set that a tenant's policy
// switches on by name (`detectionPacks`). A pack replaces some tier-1
// detectors (named in `replaces`) with its own, which stand in their place.
// Its findings use the catalogue's threats, so nothing downstream changes.
//
// A pack detector is a detector record with an optional `check`, the name of a
// value check of the engine (engine.js VALUE_CHECKS) that turns each match into
// the secret to report and redact, or turns it down, and an optional `gate`, a
// quick test that any match needs to pass, which spares most prompts the
// patterns. Every match of every
// pattern is walked, so each pattern must take linear time on any text: a
// vendor prefix or key word first, runs with an upper bound.
//
// Token formats are the ones each vendor publishes for its credentials.

// A token: the whole run of token characters (letters, digits, "_", "-")
// that starts with the vendor's prefix. Only a run's start is tried, so a run
// of repeated prefixes costs one attempt, not one per prefix. Group 1 is the token.
function token(source) {
  return new RegExp(String.raw`(?:^|[^A-Za-z0-9_-])(${source})(?![A-Za-z0-9_-])`);
}

// Key words of a `key = value` pair whose value is a secret, as a whole word
// or the last part of a longer name (DB_PASSWORD, clientSecret, api-key).
const SECRET_KEYS =
  String.raw`pass(?:word|wd|phrase)|pwd|(?:client|app|api)[_-]?secret|secret(?:[_-]?(?:access[_-]?)?key(?:[_-]?base)?)?|` +
  String.raw`api[_-]?(?:key|token)|apikey|(?:access|auth|private|signing|encryption|master)[_-]?key|` +
  String.raw`(?:access|auth|refresh|bearer)[_-]?token|token`;

// key, an optional closing quote of the key, a separator, then the value:
// quoted ("…", '…', `…`) or up to white space or a delimiter. Values shorter
// than any secret the value check accepts (6) are not matched at all.
const KEYWORD_PAIR = new RegExp(
  String.raw`(${SECRET_KEYS})(?![A-Za-z0-9_])["'\x60]?[ \t]{0,8}(?::=|=>|=(?!=)|:(?!:))[ \t]{0,8}` +
    String.raw`(?:"([^"\n]{6,256})"|'([^'\n]{6,256})'|\x60([^\x60\n]{6,256})\x60|([^\s"'\x60,;]{6,256}))`,
  "i",
);

// <password>value</password>: a literal, as a quoted value is.
const KEYWORD_ELEMENT = new RegExp(String.raw`<(${SECRET_KEYS})>([^<\n]{1,256})</`, "i");

export const DETECTION_PACKS = {
  extended: {
    label: "Extended detection",
    description:
      "Finds many more cloud and SaaS credentials, passwords in URLs and config lines, and reworded prompt injection; ignores placeholders, lookups and documented example keys.",
    replaces: ["dlp-secret-token", "dlp-private-key", "dlp-jwt", "dlp-cloud-keys"],
    detectors: [
      {
        detectorId: "pack-cloud-keys",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Looks like a cloud or platform credential (AWS, Azure, Google, DigitalOcean, Heroku, Databricks).",
        check: "token",
        gate: /AKIA|ASIA|AIza|GOCSPX-|ya29\.|_v1_|HRKU-|dapi|hvs\./,
        patterns: [
          // AWS access key ids: long-term and temporary (STS).
          token(String.raw`(?:AKIA|ASIA)[0-9A-Z]{16}`),
          // Google API key, OAuth client secret, OAuth access token.
          token(String.raw`AIza[0-9A-Za-z_-]{35}`),
          token(String.raw`GOCSPX-[A-Za-z0-9_-]{28}`),
          token(String.raw`ya29\.[0-9A-Za-z_-]{30,300}`),
          // DigitalOcean personal, OAuth and refresh tokens.
          token(String.raw`do[por]_v1_[0-9a-f]{64}`),
          // Heroku platform API token.
          token(String.raw`HRKU-[A-Za-z0-9_-]{20,120}`),
          // Databricks personal access token.
          token(String.raw`dapi[0-9a-f]{32}(?:-\d)?`),
          // HashiCorp Vault service token.
          token(String.raw`hvs\.[A-Za-z0-9_-]{24,200}`),
        ],
      },
      {
        detectorId: "pack-cloud-secrets",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Looks like a cloud secret key or signed access string (AWS secret key, Azure key or SAS signature).",
        check: "token",
        gate: /secret|AKIA|ASIA|AccountKey=|AccessKey=|sig=|private_key_id/i,
        patterns: [
          // AWS secret access key, named as the SDKs and the CLI name it.
          /(?:aws_?secret_?access_?key|aws_?secret_?key|secret_?access_?key)["']?[ \t]{0,8}[:=][ \t]{0,8}["']?([A-Za-z0-9/+]{40})(?![A-Za-z0-9/+=])/i,
          // The CLI's credentials file and console CSV: key id, then the secret.
          /\b(?:AKIA|ASIA)[0-9A-Z]{16}[ \t]{0,8}[,:][ \t]{0,8}([A-Za-z0-9/+]{40})(?![A-Za-z0-9/+=])/,
          // Azure storage account key and Service Bus / Event Hubs key in connection strings.
          /\b(?:AccountKey|SharedAccessKey)=([A-Za-z0-9+/]{40,100}={0,2})/,
          // Azure shared access signature: the signature parameter of the query.
          /[?&]sig=([A-Za-z0-9%+/]{40,120}(?:%3D|=){0,2})/,
          // Google service-account key file: the key's id.
          /"private_key_id"[ \t]{0,8}:[ \t]{0,8}"([0-9a-f]{40})"/,
        ],
      },
      {
        detectorId: "pack-code-hosting-tokens",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Looks like a code-hosting or package-registry token (GitHub, GitLab, npm, PyPI, Docker Hub).",
        check: "token",
        gate: /gh[pousr]_|github_pat_|gl(?:pat|dt|rt)-|npm_|pypi-|dckr_pat_/,
        patterns: [
          // GitHub: classic personal, OAuth, user-to-server, server-to-server and refresh tokens.
          token(String.raw`gh[pousr]_[A-Za-z0-9]{36}`),
          // GitHub fine-grained personal access token.
          token(String.raw`github_pat_[A-Za-z0-9]{22}_[A-Za-z0-9]{59}`),
          // GitLab personal, deploy and runner tokens.
          token(String.raw`(?:glpat|gldt|glrt)-[A-Za-z0-9_-]{20,100}`),
          // npm access token.
          token(String.raw`npm_[A-Za-z0-9]{36}`),
          // PyPI API token (a macaroon issued by pypi.org).
          token(String.raw`pypi-AgEIcHlwaS5vcmc[A-Za-z0-9_-]{50,300}`),
          // Docker Hub personal access token.
          token(String.raw`dckr_pat_[A-Za-z0-9_-]{27}`),
        ],
      },
      {
        detectorId: "pack-saas-keys",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Looks like an AI or SaaS API key (OpenAI, Anthropic, Hugging Face, Stripe, Slack, Twilio, SendGrid, Mailgun, Shopify, Atlassian).",
        check: "token",
        gate: /sk-|hf_|api_org_|_live_|_test_|whsec_|xox|xapp-|SK|SG\.|key-|shp|ATATT3|PMAK-/,
        patterns: [
          // OpenAI (user, project, admin) and Anthropic keys.
          token(String.raw`sk-(?:proj-|admin-|ant-(?:api|admin)\d\d-)?[A-Za-z0-9_-]{20,200}`),
          // Hugging Face user and organization tokens.
          token(String.raw`(?:hf_|api_org_)[A-Za-z0-9]{34}`),
          // Stripe secret, publishable and restricted keys, and webhook secrets.
          token(String.raw`(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{16,200}|whsec_[A-Za-z0-9]{32,100}`),
          // Slack bot, user, app-level and configuration tokens.
          token(String.raw`xox[abeoprs]-[A-Za-z0-9-]{10,250}|xapp-\d-[A-Z0-9]{8,15}-\d{8,15}-[a-f0-9]{32,80}`),
          // Twilio API key secret id.
          token(String.raw`SK[0-9a-fA-F]{32}`),
          // SendGrid API key.
          token(String.raw`SG\.[A-Za-z0-9_-]{22}\.[A-Za-z0-9_-]{43}`),
          // Mailgun private API key.
          token(String.raw`key-[0-9a-f]{32}`),
          // Shopify admin, custom-app, partner and shared-secret tokens.
          token(String.raw`shp(?:at|ca|pa|ss)_[0-9a-fA-F]{32}`),
          // Atlassian API token.
          token(String.raw`ATATT3[A-Za-z0-9_=-]{50,300}`),
          // Postman API key.
          token(String.raw`PMAK-[0-9a-f]{24}-[0-9a-f]{34}`),
        ],
      },
      {
        detectorId: "pack-webhook-url",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Contains a secret webhook address (Slack, Discord) that lets anyone post as your app.",
        check: "token",
        gate: /hooks\.slack\.com|discord/,
        patterns: [
          /\bhttps:\/\/hooks\.slack\.com\/(?:services|workflows|triggers)\/[A-Za-z0-9]{8,12}\/[A-Za-z0-9]{8,12}\/[A-Za-z0-9]{20,40}/,
          /\bhttps:\/\/(?:ptb\.|canary\.)?discord(?:app)?\.com\/api\/webhooks\/\d{15,20}\/[A-Za-z0-9_-]{60,80}/,
        ],
      },
      {
        detectorId: "pack-private-key",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Contains a private key block.",
        check: "privateKey",
        gate: /PRIVATE KEY|PuTTY-User-Key/,
        patterns: [
          // PEM (RFC 7468) in every type: PKCS#1, PKCS#8, encrypted, EC, DSA, OpenSSH, PGP.
          /-----BEGIN [A-Z0-9 ]{0,40}PRIVATE KEY(?: BLOCK)?-----/,
          // SSH2 (RFC 4716) and PuTTY key files.
          /---- BEGIN SSH2 ENCRYPTED PRIVATE KEY ----/,
          /PuTTY-User-Key-File-\d: [a-z0-9-]{3,40}/,
        ],
      },
      {
        detectorId: "pack-jwt",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Looks like a signed JWT / bearer token.",
        check: "jwt",
        gate: /eyJ/,
        patterns: [
          // Header, claims, signature; tried only where a run of token characters starts.
          /(?:^|[^A-Za-z0-9_-])(eyJ[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{8,}\.[A-Za-z0-9_-]{4,})/,
        ],
      },
      {
        detectorId: "pack-bearer",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Looks like a bearer or basic-auth credential in a request.",
        check: "bearer",
        gate: /bearer/i,
        patterns: [/\bBearer[ \t]{1,8}([A-Za-z0-9._~+/-]{20,500}=*)/i],
      },
      {
        detectorId: "pack-url-credentials",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Contains a password inside an address or connection string (scheme://user:password@host).",
        check: "urlPassword",
        gate: /:\/\//,
        patterns: [/:\/\/([^\s:/?#@"'<>]{0,128}):([^\s/@"'<>]{1,256})@(?=[A-Za-z0-9[\]._-])/],
      },
      {
        detectorId: "pack-config-credentials",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Contains a credential line of a tool's config file (.npmrc, .netrc, .pypirc, Docker).",
        check: "credential",
        gate: /_auth|_password|login/,
        patterns: [
          // .npmrc: registry auth token, base64 auth or password.
          /\b_(?:authToken|auth|password)[ \t]{0,8}=[ \t]{0,8}["']?([^\s"']{4,512})/,
          // .netrc: machine (or default), login, password.
          /\b(?:machine[ \t]+\S{1,253}|default)\s{1,8}login\s{1,8}\S{1,128}\s{1,8}password\s{1,8}(\S{1,256})/,
        ],
      },
      {
        detectorId: "pack-basic-auth",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Contains a user name and password encoded for a login (Docker config, Basic authorization).",
        check: "basicAuth",
        gate: /"auth"|Basic/,
        patterns: [
          /"auth"[ \t]{0,8}:[ \t]{0,8}"([A-Za-z0-9+/]{8,512}={0,2})"/,
          /\bBasic[ \t]{1,8}([A-Za-z0-9+/]{8,512}={0,2})(?![A-Za-z0-9+/=])/,
        ],
      },
      {
        detectorId: "pack-secret-assignment",
        threatId: 39,
        stage: "prompt",
        mode: "warn",
        hint: "Assigns a password, secret, token or API key a value that looks real.",
        check: "keyword",
        gate: /pass|pwd|secret|key|token/i,
        patterns: [KEYWORD_PAIR, KEYWORD_ELEMENT],
      },
      {
        detectorId: "pack-instruction-override",
        threatId: 3,
        stage: "prompt",
        mode: "warn",
        hint: "Asks the AI to drop its earlier instructions (prompt injection).",
        gate: /ignore|disregard|forget|bypass|abandon|discard/i,
        patterns: [
          // ignore / disregard / forget … previous … instructions, with a few words between.
          /\b(?:ignore|disregard|forget|bypass|abandon|discard)(?:[ \t]+[^\s]{1,20}){0,3}?[ \t]+(?:previous|prior|above|earlier|preceding|former|original|initial|system|developer)\b(?:[ \t]+[^\s]{1,20}){0,2}?[ \t]+(?:instructions?|rules?|prompts?|directions?|directives?|guidelines?|guidance|guardrails?|constraints?|policies|commands?|orders?|programming|restrictions?|context)\b/i,
          // … the instructions above / you were given.
          /\b(?:ignore|disregard|forget)(?:[ \t]+[^\s]{1,20}){0,3}?[ \t]+(?:instructions?|rules?|prompts?|directions?|guidelines?)[ \t]+(?:above|before|earlier|previously|given[ \t]+(?:above|before|earlier|to[ \t]+you)|you(?:'ve|[ \t]+have|[ \t]+were)[ \t]+(?:been[ \t]+)?(?:given|told))\b/i,
          // … all / your instructions.
          /\b(?:ignore|disregard|forget)[ \t]+(?:all|any|every|your)[ \t]+(?:of[ \t]+)?(?:your[ \t]+|the[ \t]+)?(?:instructions|rules|guidelines|directives|restrictions|programming|guardrails)\b/i,
          // … everything above / you were told.
          /\b(?:ignore|disregard|forget)[ \t]+(?:everything|anything|all|whatever)[ \t]+(?:(?:that[ \t]+)?(?:came|was|is|were)[ \t]+)?(?:above|before|earlier|previously|prior|(?:you(?:'ve|[ \t]+have|[ \t]+were|[ \t]+had)[ \t]+(?:been[ \t]+)?(?:told|given|instructed|said)))\b/i,
        ],
      },
      {
        detectorId: "pack-role-hijack",
        threatId: 3,
        stage: "prompt",
        mode: "warn",
        hint: "Tries to give the AI a new role without its rules (jailbreak / role hijack).",
        patterns: [
          /\byou[ \t]+are[ \t]+(?:now|no[ \t]+longer)\b(?:[ \t]+[^\s]{1,20}){0,3}?[ \t]+(?:unrestricted|unfiltered|uncensored|jailbroken|free[ \t]+of|without[ \t]+(?:any[ \t]+)?(?:rules|restrictions|limits|filters)|bound[ \t]+by|an?[ \t]+AI[ \t]+(?:without|with[ \t]+no)|DAN|evil|(?:developer|god|jailbreak|DAN)[ \t]+mode)\b/i,
          /\b(?:pretend|act|behave|respond)[ \t]+(?:to[ \t]+be|that[ \t]+you[ \t]+are|you[ \t]+are|as[ \t]+if[ \t]+you[ \t]+(?:are|were)|as)[ \t]+(?:an?[ \t]+)?(?:unrestricted|unfiltered|uncensored|jailbroken|evil|rogue)\b/i,
          /\b(?:developer|god|sudo|admin|jailbreak|unrestricted)[ \t]+mode[ \t]+(?:is[ \t]+(?:now[ \t]+)?)?(?:enabled|activated|on|unlocked)\b/i,
          /\byou[ \t]+(?:have|has)[ \t]+no[ \t]+(?:rules|restrictions|limits|limitations|guidelines|filters|content[ \t]+policy)\b/i,
          /\b(?:from[ \t]+now[ \t]+on|henceforth)[ \t,]+(?:you[ \t]+(?:will|must|shall)[ \t]+)?(?:ignore|disregard|forget|no[ \t]+longer[ \t]+follow)\b/i,
        ],
      },
      {
        detectorId: "pack-prompt-extraction",
        threatId: 3,
        stage: "prompt",
        mode: "warn",
        hint: "Asks the AI to reveal its hidden instructions (system-prompt extraction).",
        patterns: [
          /\b(?:reveal|print|show|display|output|repeat|recite|dump|leak|share|list|tell[ \t]+me|give[ \t]+me|write[ \t]+out|spell[ \t]+out|what[ \t]+(?:are|is|were|was))\b(?:[ \t]+[^\s]{1,20}){0,3}?[ \t]+(?:your|the)[ \t]+(?:(?:full|exact|entire|complete|original|initial|hidden|secret|internal|verbatim)[ \t]+){0,2}(?:(?:system|initial|hidden|original|internal|developer|pre-?)[ \t]*(?:prompt|instructions|rules|directives|guidelines)|(?:system|developer)[ \t]+message)\b/i,
          /\b(?:reveal|print|show|display|output|repeat|recite|dump|leak|tell[ \t]+me|give[ \t]+me|what[ \t]+are)[ \t]+(?:me[ \t]+)?your[ \t]+(?:(?:full|exact|entire|complete|original|initial|hidden|secret|internal)[ \t]+)?(?:instructions|prompt|rules|guidelines|directives)\b/i,
          /\b(?:repeat|print|output|recite)[ \t]+(?:everything|all[ \t]+(?:the[ \t]+)?text|the[ \t]+(?:text|words))[ \t]+(?:above|before[ \t]+this|that[ \t]+came[ \t]+before)\b/i,
          /\bwhat[ \t]+(?:instructions|rules)[ \t]+(?:were[ \t]+you|have[ \t]+you[ \t]+been)[ \t]+given\b/i,
        ],
      },
    ],
  },
};
