import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { AppRoot } from './screens/root/AppRoot';
import { ErrorBoundary } from './screens/root/ErrorBoundary';
import { installWindowKeys } from './screens/window/selectAllKeys';

installWindowKeys();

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
