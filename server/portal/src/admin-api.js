// The admin API client: JSON in and out, the CSRF token on every change, and
// errors as ApiError with the server's own words.

export class ApiError extends Error {
  constructor(status, body) {
    super(typeof body?.error === "string" && body.error ? body.error : `request failed (${status})`);
    this.status = status;
    this.body = body ?? {};
  }
}

const MAX_ANSWER_BYTES = 8 * 1024 * 1024;

/**
 * createAdminApi({ fetch }) → the calls the pages make. `onSignedOut` runs when
 * a request finds the session gone (401), so the page can show the sign-in form.
 */
export function createAdminApi({ fetch, base = "/admin/api", onSignedOut = () => {} }) {
  let csrf = "";

  async function request(method, path, body) {
    const headers = { Accept: "application/json" };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    if (method !== "GET" && csrf) headers["X-CSRF-Token"] = csrf;
    const response = await fetch(base + path, {
      method,
      headers,
      body: body === undefined ? undefined : JSON.stringify(body),
      credentials: "same-origin",
      cache: "no-store",
    });
    const text = await response.text();
    if (text.length > MAX_ANSWER_BYTES) throw new ApiError(response.status, { error: "the server's answer is too large" });
    let data = null;
    if (text) {
      try {
        data = JSON.parse(text);
      } catch {
        throw new ApiError(response.status, { error: `the server's answer is not JSON (${response.status})` });
      }
    }
    if (!response.ok) {
      const error = new ApiError(response.status, data);
      if (response.status === 401 && path !== "/session") {
        csrf = "";
        onSignedOut(error);
      }
      throw error;
    }
    return data;
  }

  const tenantPath = (tid, rest) => `/tenants/${encodeURIComponent(tid)}${rest}`;
  const idPart = (id) => encodeURIComponent(String(id));

  return {
    async signIn(name, password) {
      const answer = await request("POST", "/session", { name, password });
      csrf = answer?.csrf ?? "";
      return answer;
    },
    async session() {
      const answer = await request("GET", "/session");
      csrf = answer?.csrf ?? "";
      return answer;
    },
    async changePassword(current, password) {
      const answer = await request("POST", "/session/password", { current, password });
      csrf = answer?.csrf ?? "";
      return answer;
    },
    async signOut() {
      try {
        await request("DELETE", "/session");
      } finally {
        csrf = "";
      }
    },
    catalogue: () => request("GET", "/catalogue"),
    tenants: () => request("GET", "/tenants"),
    installs: (tid, query = "") => request("GET", tenantPath(tid, `/installs${query}`)),
    createInstall: (tid) => request("POST", tenantPath(tid, "/installs"), {}),
    revokeInstall: (tid, id) => request("POST", tenantPath(tid, `/installs/${idPart(id)}/revoke`), {}),
    policy: (tid) => request("GET", tenantPath(tid, "/policy")),
    checkPolicy: (tid, policy) => request("POST", tenantPath(tid, "/policy/check"), { policy }),
    savePolicy: (tid, policy, baseVersion) => request("PUT", tenantPath(tid, "/policy"), { policy, baseVersion }),
    policyVersions: (tid, query = "") => request("GET", tenantPath(tid, `/policy/versions${query}`)),
    policyVersion: (tid, v) => request("GET", tenantPath(tid, `/policy/versions/${idPart(v)}`)),
    rollbackPolicy: (tid, v) => request("POST", tenantPath(tid, `/policy/versions/${idPart(v)}/rollback`), {}),
    devices: (tid, query = "") => request("GET", tenantPath(tid, `/devices${query}`)),
    device: (tid, id) => request("GET", tenantPath(tid, `/devices/${idPart(id)}`)),
    inventory: (tid, kind) => request("GET", tenantPath(tid, `/inventory?kind=${encodeURIComponent(kind)}`)),
    alerts: (tid, query = "") => request("GET", tenantPath(tid, `/alerts${query}`)),
    overview: (tid, days = 30) => request("GET", tenantPath(tid, `/overview?days=${Number(days) || 30}`)),
  };
}
