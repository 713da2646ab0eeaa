// Plain requests to the application's Python service. The base address is
// set once the start-up screen has learnt where the service listens.
// request() never rejects: it answers {payload}, {payload, error} for an
// error status, or {error} when nothing usable came back.

export interface DataApiResult<T = unknown> {
  payload?: T;
  error?: string;
}

let baseUrl = '';

export const DataApiClient = {
  get baseUrl(): string {
    return baseUrl;
  },

  setBaseUrl(url: string): void {
    baseUrl = url;
  },

  async request<T = unknown>(path: string, options: RequestInit = {}): Promise<DataApiResult<T>> {
    try {
      const response = await fetch(new URL(path, baseUrl || undefined).toString(), options);
      const payload = (await response.json()) as T;
      if (response.status < 400) return { payload };
      return { payload, error: errorDetail(payload) };
    } catch (error) {
      return { error: error instanceof Error && error.message ? error.message : 'Unknown error' };
    }
  },

  unwrap<T>(result: DataApiResult<T>): T | undefined {
    if (result.error !== undefined) throw new Error(result.error);
    return result.payload;
  },
};

function errorDetail(payload: unknown): string {
  if (payload !== null && typeof payload === 'object') {
    const record = payload as Record<string, unknown>;
    for (const key of ['detail', 'message']) {
      const value = record[key];
      if (typeof value === 'string' && value !== '') return value;
    }
  }
  return 'Unknown error';
}
