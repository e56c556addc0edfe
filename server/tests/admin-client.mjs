// A signed-in administrator of a running orvane-server's portal, for tests:
// keeps the session cookie and the CSRF token and sends the origin the portal
// expects.
export class AdminClient {
  constructor(base) {
    this.base = base;
    this.cookie = "";
    this.csrf = "";
  }

  static async signIn(base, name, password) {
    const client = new AdminClient(base);
    const res = await client.signIn(name, password);
    if (res.status !== 200) throw new Error(`sign-in of ${name} failed: ${res.status} ${await res.text()}`);
    return client;
  }

  async signIn(name, password, headers = {}) {
    const res = await fetch(`${this.base}/admin/api/session`, {
      method: "POST",
      headers: { "Content-Type": "application/json", Origin: this.base, ...headers },
      body: JSON.stringify({ name, password }),
    });
    const setCookie = res.headers.get("set-cookie");
    if (res.status === 200) {
      this.cookie = /orvane_admin=([^;]*)/.exec(setCookie)[1];
      this.csrf = (await res.clone().json()).csrf;
    }
    return res;
  }

  // Changes the signed-in administrator's password; the answer's new session
  // replaces the old one.
  async changePassword(current, password) {
    const res = await this.request("POST", "/admin/api/session/password", { current, password });
    if (res.status === 200) {
      this.cookie = /orvane_admin=([^;]*)/.exec(res.headers.get("set-cookie"))[1];
      this.csrf = (await res.clone().json()).csrf;
    }
    return res;
  }

  // Signs in with a one-time password and chooses `password`, as the portal
  // makes a new administrator do.
  static async firstSignIn(base, name, oneTime, password) {
    const client = await AdminClient.signIn(base, name, oneTime);
    const res = await client.changePassword(oneTime, password);
    if (res.status !== 200) throw new Error(`password change of ${name} failed: ${res.status} ${await res.text()}`);
    return client;
  }

  // A request with the session; state-changing methods carry the CSRF token and
  // origin unless `headers` overrides them.
  request(method, path, body, headers = {}) {
    const base = { Cookie: `orvane_admin=${this.cookie}` };
    if (method !== "GET") Object.assign(base, { Origin: this.base, "X-CSRF-Token": this.csrf });
    if (body !== undefined) base["Content-Type"] = "application/json";
    return fetch(this.base + path, {
      method,
      headers: { ...base, ...headers },
      body: body === undefined ? undefined : typeof body === "string" ? body : JSON.stringify(body),
      redirect: "manual",
    });
  }

  // The JSON answer of a request that must succeed with `status`.
  async json(method, path, body, status = 200) {
    const res = await this.request(method, path, body);
    const text = await res.text();
    if (res.status !== status) throw new Error(`${method} ${path}: ${res.status} ${text}`);
    return text ? JSON.parse(text) : null;
  }

  get(path) {
    return this.json("GET", path);
  }
}

// Posts one report as a device would.
export function postReport(base, token, kind, body) {
  return fetch(`${base}/api/${kind}`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Install-Token": token, "X-Client-Id": "c-1" },
    body: JSON.stringify({ platform: "macos", tenant: "t", installToken: token, appVersion: "0.11.6", ...body }),
  });
}

export async function eventually(check, timeoutMs = 3000) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value || Date.now() > end) return value;
    await new Promise((r) => setTimeout(r, 25));
  }
}
