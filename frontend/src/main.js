import { mount } from 'svelte';
import './app.css';
import ComposerPage from './components/ComposerPage.svelte';

mount(ComposerPage, { target: document.getElementById('app') });
