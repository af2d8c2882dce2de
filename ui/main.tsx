import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppRoot } from './screens/AppRoot';
import { ErrorBoundary } from './screens/ErrorBoundary';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <ErrorBoundary>
        <AppRoot />
      </ErrorBoundary>
    </StrictMode>,
  );
}
