// Answers of the service client that are not records of their own.

export interface HandoffOutcome {
  success: boolean;
  [field: string]: unknown;
}

export interface LoginOutcome {
  success: boolean;
  error?: string;
}
