import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';

import { FoundationRoot } from './screens/FoundationRoot';

const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <FoundationRoot />
    </StrictMode>,
  );
}
